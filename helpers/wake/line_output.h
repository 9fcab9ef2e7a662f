#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_info.h"

namespace merrowin::wake {

// Where the helper's protocol lines go. Each call writes one whole line; the
// implementation adds the line feed.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write_line(std::string_view line) = 0;
};

// Standard output, line-buffered. A write that fails because the reader has
// gone ends the helper with status 0: nobody is left to tell.
class StdoutLines : public LineSink {
 public:
  void write_line(std::string_view line) override;
};

// Switches standard output to line buffering and makes a write to a closed
// pipe an error return instead of a fatal signal. The helper's first action.
void prepare_standard_output();

// Flushes standard output and ends the process at once, from any thread.
[[noreturn]] void end_process(int code);

// The authorisation word of a speech-recognition status.
std::string auth_string(std::int64_t status);

// "<domain>#<code>", the detail that follows error words in lines.
std::string error_detail(const ErrorInfo& error);

// A rate in hertz in the shortest form that reads back the same, always with
// a fractional part ("16000.0", "0.0").
std::string sample_rate_text(double rate);

const char* bool_text(bool value);

}  // namespace merrowin::wake
