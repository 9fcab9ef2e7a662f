/*
 * Fakes that let the tests drive audio and recognition on one thread, with no sound device and no
 * real waiting. Output lines pile up in memory, the input keeps the tap it is given so that a test
 * can play buffers through it, and an exit becomes an exception. The scheduler keeps its jobs in a
 * map sorted by due time, and advance() moves its clock from one job to the next.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "audio_input.h"
#include "line_output.h"
#include "scheduler.h"

namespace merrowin::wake::testing {

struct Exited {
  int code;
};

inline void throw_exit(int code) { throw Exited{code}; }

class CapturedLines : public LineSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// A microphone that always starts, at `rate`.
class SteadyInput : public AudioInput {
 public:
  AudioTap tap;
  double rate = 16000;
  void stop() override { tap = nullptr; }
  double input_sample_rate() override { return rate; }
  std::optional<ErrorInfo> start(AudioTap t) override {
    tap = std::move(t);
    return std::nullopt;
  }
  void set_configuration_change_handler(std::function<void()>) override {}
};

// A main thread on a clock of its own: jobs run only when the test advances
// the clock past their due time.
class ManualScheduler : public Scheduler {
 public:
  void post(Job job) override { post_after(0, std::move(job)); }
  void post_after(double seconds, Job job) override {
    jobs_.emplace(Key{now + seconds, order_++}, Entry{std::move(job), 0});
  }
  void repeat_every(double seconds, Job job) override {
    jobs_.emplace(Key{now + seconds, order_++}, Entry{std::move(job), seconds});
  }
  // Runs every job due up to now + seconds, in due order.
  void advance(double seconds) {
    const double until = now + seconds;
    // The map is read afresh on each pass, so a job queued by a running job also runs in this call
    // if it is due by `until`.
    while (!jobs_.empty() && jobs_.begin()->first.due <= until) {
      auto node = jobs_.extract(jobs_.begin());
      now = node.key().due;
      if (node.mapped().interval > 0) {
        // Queued before the job runs, so the repeat survives a job that throws. It counts from the
        // due time: 50 s gives 50, 100, 150.
        jobs_.emplace(Key{now + node.mapped().interval, order_++}, node.mapped());
      }
      node.mapped().job();
    }
    now = until;
  }
  std::vector<double> due_times() const {
    std::vector<double> out;
    for (const auto& [key, entry] : jobs_) out.push_back(key.due - now);
    return out;
  }
  std::size_t pending() const { return jobs_.size(); }

  double now = 0;

 private:
  struct Key {
    double due;
    unsigned long order;
    bool operator<(const Key& other) const {
      // Jobs due together run in the order they were queued.
      return due != other.due ? due < other.due : order < other.order;
    }
  };
  struct Entry {
    Job job;
    double interval;
  };
  std::map<Key, Entry> jobs_;
  unsigned long order_ = 0;
};

}  // namespace merrowin::wake::testing
