#pragma once
// The real desktop: every operation forwards to its area module.

#include <memory>

#include "desktop/mod/desktop_ops.h"

namespace merrowin::desktop {

std::unique_ptr<DesktopOps> make_system_desktop();

}  // namespace merrowin::desktop
