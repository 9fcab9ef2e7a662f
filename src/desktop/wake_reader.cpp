// The reader of the helper's standard output: turns its lines into the four
// wake events, and reports the helper's end unless it explained itself.

#include <unistd.h>

#include <cerrno>

#include "base/records.h"
#include "desktop/wake.h"
#include "desktop/wake_state.h"

namespace merrowin::desktop::wake {
namespace {

constexpr std::size_t kReadBuffer = 8192;
// The last accepted WAKE is taken to lie this far back when reading starts, so the two-second
// spacing cannot swallow the first real one.
constexpr auto kFirstWakeHeadStart = std::chrono::seconds(10);

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(blanks);
  return s.substr(begin, end - begin + 1);
}

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads the sequence length from the lead byte, then requires that many continuation bytes: 0xE2
// shifted right by 4 is 0xE, so two more must follow.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    if (c < 0x80) extra = 0;
    else if ((c >> 5) == 0x6) extra = 1;
    else if ((c >> 4) == 0xE) extra = 2;
    else if ((c >> 3) == 0x1E) extra = 3;
    else return false;
    // A sequence cut off by the end of the text fails here, before the loop below would index past
    // it.
    if (extra > 0 && i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

WakeLineEvent classify_wake_line(std::string_view raw) {
  std::string_view line = trim(raw);
  // Trimming comes first, so a bare "TAIL " shrinks to "TAIL" and is ignored, while a bare "WAKE"
  // still counts, with an empty payload.
  if (line.size() <= 3) return {};
  if (line.substr(0, 4) == "WAKE") return {"merrowin:wake", std::string(trim(line.substr(4))), true, false};
  if (line.substr(0, 5) == "TAIL ") return {"merrowin:wake-heard", std::string(line.substr(5)), false, false};
  if (line.substr(0, 6) == "STATE ") return {"merrowin:wake-state", std::string(line.substr(6)), false, false};
  if (line.substr(0, 4) == "ERR ") return {"merrowin:wake-error", std::string(line.substr(4)), false, true};
  return {};
}

bool wake_spacing_allows(std::chrono::steady_clock::duration since_last) {
  // The cast drops the fraction: 1.9 s counts as 1 and is refused, 2.0 s passes.
  return std::chrono::duration_cast<std::chrono::seconds>(since_last).count() >= 2;
}

void wake_reader_thread(int stdout_fd, AppHandlePtr app, uint64_t generation, WakeClock clock) {
  auto last_wake = clock() - kFirstWakeHeadStart;
  bool saw_error = false;
  std::string pending;
  char buffer[kReadBuffer];
  bool stale = false;

  // Returns false to end the reading for good, on invalid UTF-8 or a newer generation; an ignored
  // line returns true.
  auto handle_line = [&](std::string line) -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    if (current_generation() != generation) {
      stale = true;
      return false;
    }
    auto meaning = classify_wake_line(line);
    if (meaning.event.empty()) return true;
    if (meaning.is_wake) {
      auto now = clock();
      if (!wake_spacing_allows(now - last_wake)) return true;
      // Moves only on acceptance: of WAKEs at 0, 1.5 and 2.1 s, the third passes because it is
      // measured from the first.
      last_wake = now;
    }
    if (meaning.is_error) saw_error = true;
    app->emit(meaning.event, json_string(meaning.payload));
    return true;
  };

  bool reading = true;
  while (reading) {
    ssize_t got = read(stdout_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // One read may bring half a line or several, so the unfinished rest stays here for the next
    // round.
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    while (reading && (newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      reading = handle_line(std::move(line));
    }
  }
  // A last line without its line feed still counts.
  if (reading && !pending.empty()) handle_line(std::move(pending));
  close(stdout_fd);
  if (stale) return;
  // Reaped first: whoever hears "helper_exited" and starts again must find
  // the old helper gone, not still running.
  note_helper_output_ended(generation);
  // The generation is compared again because a start or stop may have come during the wait; an ERR
  // line already told the pages why.
  if (!saw_error && current_generation() == generation) app->emit("merrowin:wake-error", json_string("helper_exited"));
}

}  // namespace merrowin::desktop::wake
