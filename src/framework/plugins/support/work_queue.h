#pragma once
// One background thread that runs jobs in the order they were queued, so file
// and network follow-up work never blocks the UI thread and two writes from
// the pages land in the order the pages made them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace merrowin::framework::plugins {

class WorkQueue {
 public:
  explicit WorkQueue(std::string thread_name);
  ~WorkQueue();  // finishes the queued jobs, then joins
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> job);

 private:
  void loop();

  std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace merrowin::framework::plugins
