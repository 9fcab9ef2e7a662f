/*
 * Runs the recogniser behind the transcriber and analyzer interfaces. A pump thread moves buffers
 * from the input stream to the current recognition request; reports come back on the decoder's
 * thread and pass through a shared queue to the reader of the transcriber's results. One mutex
 * guards the current request and task, which are replaced after each final result. The platform
 * object makes these parts and offers an installation when the asset is missing. That installation
 * must be complete before the analyzer starts, because the model is loaded from the installed
 * folder alone.
 */
#include "sphinx_analysis.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "scheduler.h"
#include "speech_asset.h"
#include "sphinx_recognizer.h"

namespace merrowin::wake {
namespace {

constexpr const char* kSupportedLocale = "en_US";
constexpr double kAnalyzerRate = 16000.0;
constexpr const char* kAnalyzerDomain = "speech_analyzer";
enum AnalyzerErrorCode : int { kModelUnavailable = 1 };

// The results of one transcriber, queued from the decoder's thread and read
// by the result loop.
class ResultQueue {
 public:
  void push(ResultsStep step) {
    {
      std::lock_guard lock(mutex_);
      // Steps after an error are dropped here, so the error is the last one a reader gets.
      if (closed_) return;
      // An error ends the sequence: nothing follows it.
      closed_ = step.error.has_value();
      steps_.push_back(std::move(step));
    }
    arrived_.notify_all();
  }
  // Waits without a time limit. A reader must stop after an error step, since nothing can follow
  // it and another call would never return.
  ResultsStep next() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !steps_.empty(); });
    ResultsStep step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ResultsStep> steps_;
  bool closed_ = false;
};

class QueueIterator : public ResultsIterator {
 public:
  explicit QueueIterator(std::shared_ptr<ResultQueue> queue) : queue_(std::move(queue)) {}
  ResultsStep next() override { return queue_->next(); }

 private:
  std::shared_ptr<ResultQueue> queue_;
};

// Iterators take steps off the same queue, so two of them would divide the results rather than
// each see all. The analyzer shares ownership of the queue and can go on pushing after the
// transcriber is gone.
class SphinxTranscriber : public SpeechTranscriber {
 public:
  std::unique_ptr<ResultsIterator> results() override {
    return std::make_unique<QueueIterator>(queue_);
  }
  const std::shared_ptr<ResultQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<ResultQueue> queue_ = std::make_shared<ResultQueue>();
};

// The recogniser hands each report to its scheduler; the analyzer takes them
// on the decoder's own thread, as they come.
class DecoderThread : public Scheduler {
 public:
  // Runs the job before returning, on the calling thread, so any lock the caller holds is still
  // held while the job runs.
  void post(Job job) override { job(); }
  void post_after(double, Job job) override { job(); }
  void repeat_every(double, Job) override {}
};

class SphinxAnalyzer : public SpeechAnalyzer {
 public:
  SphinxAnalyzer(std::shared_ptr<ResultQueue> results, std::optional<std::string> asset_folder)
      : results_(std::move(results)), asset_folder_(std::move(asset_folder)) {}

  // The order matters. The flag makes late reports return early, and abandoning the stream wakes a
  // pump that waits for input, so the join can finish. The recogniser is reset here by hand
  // because the mutex and request are declared after it and would otherwise be destroyed while its
  // thread could still report.
  ~SphinxAnalyzer() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Null when start failed or was never called; there is no pump to join then either.
    if (input_) input_->abandon();
    if (pump_.joinable()) pump_.join();
    recognizer_.reset();  // joins the decoder's thread
  }

  std::optional<ErrorInfo> start(std::shared_ptr<AnalyzerInputStream> input) override {
    if (asset_folder_ && speech_asset_installed(*asset_folder_)) {
      recognizer_ = make_sphinx_recognizer(decoder_thread_, model_in_folder(*asset_folder_));
    }
    // Covers both an asset that is not installed and a model that did not load. Neither the stream
    // nor the pump has been touched at this point.
    if (!recognizer_ || !recognizer_->is_available()) {
      recognizer_.reset();
      return ErrorInfo{kAnalyzerDomain, kModelUnavailable, "the speech model cannot be loaded"};
    }
    {
      // The decoder may report as soon as the task exists, so the lock is held until both request_
      // and task_ are set.
      std::lock_guard lock(mutex_);
      begin_utterance();
    }
    // Set before the thread starts, because pump reads input_ without a lock.
    input_ = std::move(input);
    pump_ = std::thread([this] { pump(); });
    return std::nullopt;
  }

 private:
  // Under mutex_.
  void begin_utterance() {
    // The handler locks mutex_, which is not recursive, so start_task must not call it on this
    // thread before returning.
    request_ = recognizer_->make_request();
    task_ = recognizer_->start_task(
        request_, [this](const std::optional<RecognitionResult>& result,
                         const std::optional<ErrorInfo>& error) { on_report(result, error); });
  }

  // On the decoder's thread.
  void on_report(const std::optional<RecognitionResult>& result,
                 const std::optional<ErrorInfo>& error) {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so once the destructor has set the flag no new utterance is begun.
    if (stopping_) return;
    if (result) {
      results_->push(ResultsStep{TranscriberResult{result->transcript, result->is_final}, {}});
      // A spotted phrase is the whole utterance: closing it makes the
      // decoder report its final hypothesis, and the next one starts clean.
      if (result->is_final) {
        // Replaces request_, so the pump's next buffer goes to the new utterance.
        begin_utterance();
      } else {
        request_->end_audio();
      }
    }
    if (error) results_->push(ResultsStep{{}, *error});
  }

  void pump() {
    while (const auto input = input_->next()) {
      std::shared_ptr<RecognitionRequest> request;
      {
        std::lock_guard lock(mutex_);
        // The copy keeps the request alive if a final report replaces it meanwhile, and lets the
        // audio be appended without holding up reports.
        request = request_;
      }
      // The first star opens the optional, the second the shared pointer. The AudioBuffer below
      // only points at the samples, which input keeps alive for the length of the call.
      const PcmBuffer& buffer = **input;
      request->append_audio(
          AudioBuffer{buffer.samples.data(), buffer.frame_length(), buffer.format.sample_rate});
    }
  }

  std::shared_ptr<ResultQueue> results_;
  std::optional<std::string> asset_folder_;
  DecoderThread decoder_thread_;
  std::unique_ptr<SpeechRecognizer> recognizer_;
  std::shared_ptr<AnalyzerInputStream> input_;
  std::thread pump_;
  std::mutex mutex_;
  bool stopping_ = false;                        // under mutex_
  std::shared_ptr<RecognitionRequest> request_;  // under mutex_
  std::shared_ptr<RecognitionTask> task_;        // under mutex_
};

class AssetInstallation : public AssetInstallationRequest {
 public:
  explicit AssetInstallation(std::string asset_folder) : asset_folder_(std::move(asset_folder)) {}
  std::shared_ptr<const AssetProgress> progress() const override { return progress_; }
  // Copies on the calling thread and returns when done. The source folder is looked up now, not
  // when the request was made.
  std::optional<ErrorInfo> download_and_install() override {
    return install_speech_asset(en_us_model_folder(), asset_folder_, *progress_);
  }

 private:
  std::string asset_folder_;
  std::shared_ptr<AssetCopyProgress> progress_ = std::make_shared<AssetCopyProgress>();
};

class SphinxAnalysisPlatform : public SpeechAnalysisPlatform {
 public:
  std::vector<std::string> supported_locales() override { return {kSupportedLocale}; }

  std::shared_ptr<SpeechTranscriber> make_transcriber(const std::string&) override {
    return std::make_shared<SphinxTranscriber>();
  }

  AssetRequestAnswer asset_installation_request(const SpeechTranscriber&) override {
    const auto folder = speech_asset_folder();
    if (!folder) {
      return {nullptr, ErrorInfo{kAssetErrorDomain, kNoDataFolder, "no data folder"}};
    }
    // Neither a request nor an error tells the caller that the asset is already installed.
    if (speech_asset_installed(*folder)) return {};
    return {std::make_unique<AssetInstallation>(*folder), std::nullopt};
  }

  std::optional<AudioFormat> best_available_audio_format(const SpeechTranscriber&) override {
    // Audio in another format has to be converted before it is yielded, as the pump passes samples
    // on unchanged.
    return AudioFormat{kAnalyzerRate, 1};
  }

  std::unique_ptr<SpeechAnalyzer> make_analyzer(
      std::shared_ptr<SpeechTranscriber> transcriber) override {
    // The cast is unchecked, so the transcriber must come from this platform's make_transcriber.
    // Its queue is what links the analyzer's reports to the transcriber's results.
    const auto& queue = static_cast<SphinxTranscriber&>(*transcriber).queue();
    return std::make_unique<SphinxAnalyzer>(queue, speech_asset_folder());
  }
};

}  // namespace

std::unique_ptr<SpeechAnalysisPlatform> make_sphinx_analysis_platform() {
  return std::make_unique<SphinxAnalysisPlatform>();
}

}  // namespace merrowin::wake
