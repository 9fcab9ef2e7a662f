#pragma once

#include <functional>

namespace merrowin::wake {

// The helper's main thread as the other parts see it: jobs handed to it run
// there, one at a time, in the order they fall due.
class Scheduler {
 public:
  using Job = std::function<void()>;
  virtual ~Scheduler() = default;
  // Runs `job` at the next turn; may be called from any thread.
  virtual void post(Job job) = 0;
  // Runs `job` once, `seconds` from now; may be called from any thread.
  virtual void post_after(double seconds, Job job) = 0;
  // Runs `job` every `seconds`, the first time one interval from now, for as
  // long as the process runs.
  virtual void repeat_every(double seconds, Job job) = 0;
};

}  // namespace merrowin::wake
