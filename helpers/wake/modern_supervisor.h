#pragma once

#include <functional>

#include "line_output.h"
#include "scheduler.h"

namespace merrowin::wake {

struct SupervisorDependencies {
  std::function<bool()> run_modern;  // one attempt; returns when it has ended
  std::function<void(double seconds)> sleep;
  LineSink& out;
  Scheduler& main;
  std::function<void()> run_legacy;  // must run on the main thread
};

// Gives the newer path three attempts, each followed by its line and a
// 1.2 s pause, then posts the older path's start to the main thread.
void run_supervisor(const SupervisorDependencies& deps);

// Runs the supervisor on a thread of its own that nothing waits for, and
// returns at once: the attempts' audio hand-over waits for the main thread.
void supervise_modern(SupervisorDependencies deps);

}  // namespace merrowin::wake
