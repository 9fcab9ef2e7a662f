#pragma once
// Synthetic keyboard input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::keyboard {

Result<void> type_text_blocking(const std::string& text, const std::optional<std::string>& target_app);
Result<void> press_key_blocking(const std::string& combo, const std::optional<std::string>& target_app);

}  // namespace merrowin::desktop::keyboard
