// Placeholder start-up until the application shell lands: proves the command
// layer links and reports that the window is not there yet.
#include "lib/run.h"

#include <cstdio>

namespace merrowin {

void run() { std::fputs("Merrowin: the application shell is not built yet\n", stderr); }

}  // namespace merrowin
