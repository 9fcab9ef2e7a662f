#pragma once
// SIGINT and SIGTERM (Ctrl+C in the terminal, a session's logout, `kill`)
// end the app the orderly way: its shutdown hooks, then the event loop. A
// process whose UI thread does not get there in time is ended anyway.

#include <functional>

namespace merrowin::framework {

class Application;

// From the first of those signals on, the app has `grace_ms` to end; then,
// or at a second signal, `last_resort` runs on a thread of its own (it must
// not wait for the UI thread) and the process ends. The exit status is 128
// plus the signal's number, as a shell reports a process the signal ended.
void quit_on_signals(Application& app, int grace_ms, std::function<void()> last_resort);

}  // namespace merrowin::framework
