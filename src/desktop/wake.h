#pragma once
// Supervision of the wake-phrase helper: the speech consent it needs, and
// starting, stopping and listening to the one helper process.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/app_handle.h"
#include "base/result.h"

namespace merrowin::desktop::wake {

std::string desk_wake_status();
Result<void> wake_start_blocking(const AppHandlePtr& app, bool debug);
Result<void> wake_stop_blocking();
// Answers the consent word; while none is recorded it asks the user first
// (waiting at most 120 s) and records the answer. `ask_again` also asks when
// the user refused before (their own request to allow it).
std::string wake_preauth_blocking(const AppHandlePtr& app, bool ask_again);

// How the question is put: `show` puts it (the answer comes back once, from
// any thread), `withdraw` takes it away when nobody waits any longer.
struct ConsentPrompt {
  std::function<void(std::function<void(std::optional<bool>)>)> show;
  std::function<void()> withdraw;
};
std::string wake_preauth_with(const ConsentPrompt& prompt, std::chrono::milliseconds wait,
                              bool ask_again = false);

// The helper beside the running executable (or in the development folders).
Result<std::string> find_helper();

// Stops this program's own copies of the helper except `keep`, and orphans
// whose starting program is gone; other running copies' helpers are spared.
void reap_stray_helpers(std::optional<pid_t> keep);

// What one line of the helper's output means to the pages.
struct WakeLineEvent {
  std::string event;    // "merrowin:wake", "merrowin:wake-heard", ... or empty: ignore the line
  std::string payload;  // the text the event carries
  bool is_wake = false;
  bool is_error = false;
};
WakeLineEvent classify_wake_line(std::string_view line);

// Whether a WAKE this long after the last accepted one is accepted: two whole seconds.
bool wake_spacing_allows(std::chrono::steady_clock::duration since_last);

// The time a line is read at, for the spacing of WAKEs; tests step one by hand.
using WakeClock = std::function<std::chrono::steady_clock::time_point()>;

// Thread body: relays the helper's lines until its output ends or a newer start or stop happens.
void wake_reader_thread(int stdout_fd, AppHandlePtr app, uint64_t generation, WakeClock clock);

}  // namespace merrowin::desktop::wake
