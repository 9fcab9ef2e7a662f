/*
 * Declares the calls that return encoded screenshots, list capture targets and probe the screen,
 * with permission checks that answer by trying a grab.
 */
#pragma once
// Screen capture and the screen permission checks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"

namespace merrowin::desktop::screen {

bool check_screen_permission();
bool request_screen_permission();
Result<std::vector<CaptureTargetInfo>> list_capture_targets_blocking();
CaptureProbe capture_probe_blocking();
// `window_id` is required in Window mode and ignored in the others.
Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id, const std::optional<CaptureRegion>& region, CompressionPreset compression);
Result<ScreenshotResult> capture_target_thumbnail_blocking(const std::string& kind, uint32_t id);

}  // namespace merrowin::desktop::screen
