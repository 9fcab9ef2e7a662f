/*
 * Tests each argument against all four names, so order and repeats make no difference and several
 * options can be set together; a null entry matches none.
 */
#include "options.h"

#include <string_view>

namespace merrowin::wake {

Options read_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (argument == "--debug") options.debug = true;
    if (argument == "--legacy") options.legacy = true;
    if (argument == "--status") options.status = true;
    if (argument == "--probe") options.probe = true;
  }
  return options;
}

}  // namespace merrowin::wake
