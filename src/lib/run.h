#pragma once

namespace merrowin {

// Assembles the application and runs its event loop until it exits.
void run();

}  // namespace merrowin
