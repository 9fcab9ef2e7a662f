#pragma once
// The speech synthesiser as a child process: started with the text on its
// standard input (never on its command line, so no text is ever read as an
// option and no length limit applies), watched through a pidfd, and killed.

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace merrowin::platform {

struct SpeechProcess {
  pid_t pid = -1;
  int pidfd = -1;    // readable once the process has ended
  int text_fd = -1;  // the write end of its standard input
};

// Starts the synthesiser. The error is the operating system's text.
Result<SpeechProcess> start_speech_process();

// Writes the text to the process's standard input and closes it, then waits
// until the process has ended (it is not reaped). Returns early when the
// process ends before it has read everything. Closes text_fd, not pidfd.
void feed_and_wait(SpeechProcess& process, const std::string& text);

// Sends SIGKILL through the pidfd; a process that already ended is no error.
void kill_speech_process(int pidfd);

// Reaps an ended or killed process so it leaves no defunct entry.
void reap_speech_process(pid_t pid);

}  // namespace merrowin::platform
