#pragma once
// Overlay window behaviour.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::overlay {

Result<void> desk_configure_overlay(AppHandle& app, const std::string& label);

}  // namespace merrowin::desktop::overlay
