#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_input.h"
#include "error_info.h"

namespace merrowin::wake {

struct RecognitionResult {
  // Everything the task has recognised since it started.
  std::string transcript;
  bool is_final = false;
};

// Receives the microphone buffers of one recognition task. Appends come from
// the audio thread.
class RecognitionRequest {
 public:
  virtual ~RecognitionRequest() = default;
  virtual void append_audio(const AudioBuffer& buffer) = 0;
  virtual void end_audio() = 0;
};

class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  // After cancel the task reports nothing more.
  virtual void cancel() = 0;
};

// Called on the main thread with a result, an error, or both.
using TaskResultHandler = std::function<void(const std::optional<RecognitionResult>&,
                                             const std::optional<ErrorInfo>&)>;

// An on-device recogniser for US English: tasks made from requests, each
// reporting partial and final results until it ends.
class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  virtual bool supports_on_device_recognition() const = 0;
  virtual bool is_available() const = 0;
  virtual std::shared_ptr<RecognitionRequest> make_request() = 0;
  virtual std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<RecognitionRequest> request,
                                                      TaskResultHandler handler) = 0;
};

}  // namespace merrowin::wake
