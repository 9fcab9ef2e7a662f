#include "platform/speech_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace merrowin::platform {
namespace {

constexpr const char* kSynthesiser = "espeak-ng";

int pidfd_open(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Result<SpeechProcess> start_speech_process() {
  // A socket rather than a pipe: send() with MSG_NOSIGNAL reports a reader
  // that died as an error instead of raising SIGPIPE in our process.
  int fds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail("{}", std::strerror(errno));
  shutdown(fds[1], SHUT_WR);

  // "--stdin" reads the whole text from standard input; "--" ends the options.
  char* argv[] = {const_cast<char*>(kSynthesiser), const_cast<char*>("--stdin"), const_cast<char*>("--"), nullptr};
  // The synthesiser must not outlive this program (it would go on speaking
  // to nobody): it gets a parent-death signal, which posix_spawn cannot set,
  // so the child is made with vfork. Every signal stays blocked until the
  // exec, so no handler of ours runs on the shared memory, and an exec
  // failure comes back through that memory. The signal follows the thread
  // that starts the child: speech starts on the UI thread, which lives as
  // long as the program.
  volatile int exec_error = 0;
  const pid_t parent = getpid();
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = vfork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the signal was armed.
    if (getppid() != parent) _exit(127);
    if (dup2(fds[1], STDIN_FILENO) < 0) {
      exec_error = errno;
      _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(kSynthesiser, argv);
    exec_error = errno;
    _exit(127);
  }
  const int spawn_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(fds[1]);
  const int error = pid < 0 ? spawn_errno : exec_error;
  if (pid > 0 && error != 0) waitpid(pid, nullptr, 0);
  if (error != 0) {
    close(fds[0]);
    return fail("{}", std::strerror(error));
  }
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    const int open_error = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return fail("{}", std::strerror(open_error));
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return SpeechProcess{pid, pidfd, fds[0]};
}

void feed_and_wait(SpeechProcess& process, const std::string& text) {
  size_t written = 0;
  while (process.text_fd >= 0) {
    if (written == text.size()) {
      close(process.text_fd);
      process.text_fd = -1;
      break;
    }
    pollfd fds[2] = {{process.pidfd, POLLIN, 0}, {process.text_fd, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & (POLLERR | POLLHUP)) break;
    const ssize_t n = send(process.text_fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n > 0) written += size_t(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  if (process.text_fd >= 0) {
    close(process.text_fd);
    process.text_fd = -1;
  }
  pollfd end{process.pidfd, POLLIN, 0};
  while (poll(&end, 1, -1) < 0 && errno == EINTR) {
  }
}

void kill_speech_process(int pidfd) {
  if (pidfd >= 0) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

void reap_speech_process(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace merrowin::platform
