#pragma once
// Supervision of the wake-phrase helper.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::wake {

std::string desk_wake_status();
Result<void> wake_start_blocking(const AppHandlePtr& app, bool debug);
Result<void> wake_stop_blocking();
std::string wake_preauth_blocking();

}  // namespace merrowin::desktop::wake
