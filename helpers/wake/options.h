#pragma once

namespace merrowin::wake {

// The four options. Each argument is compared whole and exactly, argument
// zero included; anything else is ignored without a word.
struct Options {
  bool debug = false;
  bool legacy = false;
  bool status = false;
  bool probe = false;
};

Options read_options(int argc, const char* const* argv);

}  // namespace merrowin::wake
