/*
 * Declares the call that applies overlay behaviour to the window with a given label, failing if
 * none matches.
 */
#pragma once
// Overlay window behaviour.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"

namespace merrowin::desktop::overlay {

Result<void> desk_configure_overlay(AppHandle& app, const std::string& label);

}  // namespace merrowin::desktop::overlay
