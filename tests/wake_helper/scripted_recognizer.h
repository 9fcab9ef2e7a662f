/*
 * Stands in for the system recogniser: each started task is kept with its handler and request, and
 * a test calls that handler itself to deliver a result or an error. Nothing here calls a handler
 * on its own.
 */
#pragma once

#include <memory>
#include <vector>

#include "speech_recognizer.h"

namespace merrowin::wake::testing {

// A recogniser whose tasks report only what the test tells them to.
class ScriptedRecognizer : public SpeechRecognizer {
 public:
  struct Request : RecognitionRequest {
    int frames = 0;
    bool ended = false;
    // Only the number of frames is counted; the samples are not kept.
    void append_audio(const AudioBuffer& buffer) override { frames += static_cast<int>(buffer.frames); }
    void end_audio() override { ended = true; }
  };
  struct Task : RecognitionTask {
    TaskResultHandler handler;
    std::shared_ptr<Request> request;
    bool cancelled = false;
    // Cancelling only sets the flag. The handler stays in place, so a test can still deliver a
    // late result.
    void cancel() override { cancelled = true; }
  };

  bool on_device = true;
  bool available = true;
  // Shares ownership with the caller, so a task remains usable here after the caller has dropped
  // it.
  std::vector<std::shared_ptr<Task>> tasks;

  bool supports_on_device_recognition() const override { return on_device; }
  bool is_available() const override { return available; }
  std::shared_ptr<RecognitionRequest> make_request() override {
    return std::make_shared<Request>();
  }
  std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<RecognitionRequest> request,
                                              TaskResultHandler handler) override {
    auto task = std::make_shared<Task>();
    task->handler = std::move(handler);
    // The cast is unchecked, so the request must be one that make_request returned.
    task->request = std::static_pointer_cast<Request>(request);
    tasks.push_back(task);
    return task;
  }
};

}  // namespace merrowin::wake::testing
