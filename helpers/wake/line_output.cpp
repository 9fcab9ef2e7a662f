#include "line_output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace merrowin::wake {

void StdoutLines::write_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  // One call under the stream's own lock, so lines from different threads
  // never interleave; line buffering sends it on at the line feed.
  flockfile(stdout);
  // A line-buffered stream reports a failed write only through its error
  // flag: the count and the flush both look fine.
  fwrite_unlocked(whole.data(), 1, whole.size(), stdout);
  fflush_unlocked(stdout);
  const bool written = ferror_unlocked(stdout) == 0;
  funlockfile(stdout);
  if (!written) _exit(0);
}

void prepare_standard_output() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Ignoring the signal (not handling it) turns a write to a pipe whose reader
  // has gone into EPIPE, which write_line answers with a clean exit.
  signal(SIGPIPE, SIG_IGN);
}

void end_process(int code) {
  std::fflush(stdout);
  // _exit, not exit: audio and recogniser threads may still be running, and
  // static destructors must not run under them.
  _exit(code);
}

std::string auth_string(std::int64_t status) {
  switch (status) {
    case 0:
      return "not_determined";
    case 1:
      return "denied";
    case 2:
      return "restricted";
    case 3:
      return "authorized";
    default:
      return "unknown";
  }
}

std::string error_detail(const ErrorInfo& error) {
  return fmt::format("{}#{}", error.domain, error.code);
}

std::string sample_rate_text(double rate) {
  if (std::isnan(rate)) return "nan";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", rate);
  if (text.find('.') != std::string::npos) return text;
  const auto exponent = text.find('e');
  if (exponent == std::string::npos) return text + ".0";
  return text.insert(exponent, ".0");
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace merrowin::wake
