/*
 * Stands in for the speech-analysis platform: a test sets the public fields first, and the objects
 * handed out read them through a reference to the owner. Each request is also recorded, so the
 * test can check which transcriber was used at each stage. Because of those references, the
 * ScriptedAnalysis must outlive the transcribers, analyzers, iterators and asset requests it
 * makes.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech_analysis.h"

namespace merrowin::wake::testing {

// A speech-analysis service whose answers the test gives in advance: the
// locales, the asset state, the format, the analyzer's start and the
// transcriber's results.
class ScriptedAnalysis : public SpeechAnalysisPlatform {
 public:
  struct Progress : AssetProgress {
    double fraction = 0;
    double fraction_completed() const override { return fraction; }
  };
  // present answers with no request and no error; request_fails gives the error at once; the other
  // two hand out a request, and differ only when it is run.
  enum class Assets { present, installable, request_fails, install_fails };

  std::vector<std::string> locales{"en_US"};
  Assets assets = Assets::present;
  ErrorInfo asset_error{"scripted_asset", 17, "no network"};
  std::optional<AudioFormat> format = AudioFormat{16000, 1};
  std::optional<ErrorInfo> start_error;
  // Played by every transcriber's results; `before_step` runs before each.
  std::vector<ResultsStep> results;
  // Gets the index of the step about to be played. It also runs for the empty step after the last
  // result, where the index equals results.size().
  std::function<void(std::size_t index)> before_step;

  // What the service was given.
  std::vector<std::string> transcriber_locales;
  // These pointers serve to compare identity. They do not keep a transcriber alive, so they must
  // not be followed once its owners have let go.
  std::vector<const SpeechTranscriber*> asked_for_assets;
  std::vector<const SpeechTranscriber*> asked_for_format;
  std::vector<const SpeechTranscriber*> analyzed;
  int installs = 0;
  // Shares ownership of the stream given to the latest analyzer that started, which lets a test
  // read what was fed in. Stays null while every start is refused.
  std::shared_ptr<AnalyzerInputStream> input;

  std::vector<std::string> supported_locales() override { return locales; }

  std::shared_ptr<SpeechTranscriber> make_transcriber(const std::string& locale) override {
    transcriber_locales.push_back(locale);
    return std::make_shared<Transcriber>(*this);
  }

  AssetRequestAnswer asset_installation_request(const SpeechTranscriber& transcriber) override {
    asked_for_assets.push_back(&transcriber);
    switch (assets) {
      case Assets::present:
        return {};
      case Assets::request_fails:
        return {nullptr, asset_error};
      case Assets::installable:
      case Assets::install_fails:
        // install_fails still gets a valid request here; its error comes from
        // download_and_install.
        return {std::make_unique<Request>(*this), std::nullopt};
    }
    return {};
  }

  std::optional<AudioFormat> best_available_audio_format(const SpeechTranscriber& t) override {
    asked_for_format.push_back(&t);
    return format;
  }

  std::unique_ptr<SpeechAnalyzer> make_analyzer(std::shared_ptr<SpeechTranscriber> t) override {
    analyzed.push_back(t.get());
    return std::make_unique<Analyzer>(*this);
  }

 private:
  struct Request : AssetInstallationRequest {
    explicit Request(ScriptedAnalysis& owner) : owner(owner) {}
    std::shared_ptr<const AssetProgress> progress() const override { return progress_; }
    // Progress jumps to 1.0 before the outcome is decided, so it reads complete even when the
    // install fails. Success changes the owner's state to present, and the next request is then
    // answered with nothing to install.
    std::optional<ErrorInfo> download_and_install() override {
      ++owner.installs;
      progress_->fraction = 1.0;
      if (owner.assets == Assets::install_fails) return owner.asset_error;
      owner.assets = Assets::present;
      return std::nullopt;
    }
    ScriptedAnalysis& owner;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  };
  struct Analyzer : SpeechAnalyzer {
    explicit Analyzer(ScriptedAnalysis& owner) : owner(owner) {}
    std::optional<ErrorInfo> start(std::shared_ptr<AnalyzerInputStream> stream) override {
      // A refused start leaves the owner's input as it was, and the stream is not kept.
      if (owner.start_error) return owner.start_error;
      owner.input = std::move(stream);
      return std::nullopt;
    }
    ScriptedAnalysis& owner;
  };
  struct Iterator : ResultsIterator {
    explicit Iterator(ScriptedAnalysis& owner) : owner(owner) {}
    ResultsStep next() override {
      // The hook runs before the size is checked, so it can append the very result that this call
      // then returns.
      if (owner.before_step) owner.before_step(index);
      if (index >= owner.results.size()) return {};
      return owner.results[index++];
    }
    ScriptedAnalysis& owner;
    // Each iterator counts for itself, so every call to results() replays the script from the
    // start.
    std::size_t index = 0;
  };
  struct Transcriber : SpeechTranscriber {
    explicit Transcriber(ScriptedAnalysis& owner) : owner(owner) {}
    std::unique_ptr<ResultsIterator> results() override {
      return std::make_unique<Iterator>(owner);
    }
    ScriptedAnalysis& owner;
  };
};

inline ResultsStep volatile_result(std::string text) {
  return ResultsStep{TranscriberResult{std::move(text), false}, std::nullopt};
}
inline ResultsStep final_result(std::string text) {
  return ResultsStep{TranscriberResult{std::move(text), true}, std::nullopt};
}

}  // namespace merrowin::wake::testing
