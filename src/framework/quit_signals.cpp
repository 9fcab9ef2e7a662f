#include "framework/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "framework/application.h"
#include "framework/ui_thread.h"

namespace merrowin::framework {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM};

// The handler only writes the signal's number here: everything else runs on
// the watching thread, outside signal context.
int signal_pipe[2] = {-1, -1};

void on_quit_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  if (write(signal_pipe[1], &byte, 1) < 0) {
    // A full pipe already holds a signal for the watcher.
  }
  errno = saved;
}

int next_signal() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = read(signal_pipe[0], &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

void quit_on_signals(Application& app, int grace_ms, std::function<void()> last_resort) {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
    std::perror("[app] signals will end the app without its shutdown");
    return;
  }
  fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  std::thread([&app, grace_ms, last_resort = std::move(last_resort)] {
    pthread_setname_np(pthread_self(), "quit-signals");
    // Libraries may block the signals on their own threads (and so on the
    // children those threads start); this thread always takes them.
    sigset_t quit_set;
    sigemptyset(&quit_set);
    for (int signal_number : kQuitSignals) sigaddset(&quit_set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &quit_set, nullptr);
    const int signal_number = next_signal();
    if (signal_number == 0) return;
    const int code = 128 + signal_number;
    post_to_ui_thread([&app, code] { app.exit(code); });
    // The orderly exit ends the process from the UI thread; this wait only
    // returns when it has not done so in time, or at a second signal.
    pollfd readable{signal_pipe[0], POLLIN, 0};
    while (poll(&readable, 1, grace_ms) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "[app] the app did not end within %d ms of the signal; ending it now\n",
                 grace_ms);
    if (last_resort) last_resort();
    std::fflush(stderr);
    _exit(code);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kQuitSignals) {
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    // Started in the background of a script, Ctrl+C in that terminal is not meant for us.
    if (signal_number == SIGINT && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace merrowin::framework
