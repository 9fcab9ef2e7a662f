#include "desktop/wake.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::wake {

std::string desk_wake_status() {  return std::string("unavailable"); }
Result<void> wake_start_blocking(const AppHandlePtr& app, bool debug) { (void)app;(void)debug; return fail("wake_start_blocking is not available yet"); }
Result<void> wake_stop_blocking() {  return fail("wake_stop_blocking is not available yet"); }
std::string wake_preauth_blocking() {  return std::string("unavailable"); }

}  // namespace merrowin::desktop::wake
