#include "desktop/screen.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::screen {

bool check_screen_permission() {  return false; }
bool request_screen_permission() {  return false; }
Result<std::vector<CaptureTargetInfo>> list_capture_targets_blocking() {  return fail("list_capture_targets_blocking is not available yet"); }
CaptureProbe capture_probe_blocking() {  return CaptureProbe{false, 0, 0, std::string("capture_probe_blocking is not available yet")}; }
Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id, const std::optional<CaptureRegion>& region, CompressionPreset compression) { (void)mode;(void)window_id;(void)region;(void)compression; return fail("capture is not available yet"); }
Result<ScreenshotResult> capture_target_thumbnail_blocking(const std::string& kind, uint32_t id) { (void)kind;(void)id; return fail("capture_target_thumbnail_blocking is not available yet"); }

}  // namespace merrowin::desktop::screen
