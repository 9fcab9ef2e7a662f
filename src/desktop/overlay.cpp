#include "desktop/overlay.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::overlay {

Result<void> desk_configure_overlay(AppHandle& app, const std::string& label) { (void)app;(void)label; return fail("desk_configure_overlay is not available yet"); }

}  // namespace merrowin::desktop::overlay
