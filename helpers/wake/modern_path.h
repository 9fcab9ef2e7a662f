#pragma once

#include <functional>
#include <string>

#include "audio_engine.h"
#include "line_output.h"
#include "speech_analysis.h"
#include "wake_matcher.h"

namespace merrowin::wake {

// Runs a job on the main thread and returns once it has run there.
using RunOnMain = std::function<void(const std::function<void()>& job)>;

struct ModernDependencies {
  LineSink& out;
  SpeechAnalysisPlatform& speech;
  AudioEngine& audio;
  WakeMatcher& matcher;
  RunOnMain run_on_main;
};

// One attempt of the newer recognition path: checks the locale, makes the
// transcriber, installs its model when missing, starts the analyzer on the
// microphone and matches its results until they end or fail. Every way out
// prints one STATE line (an asset failure adds an ERR line) and returns
// false. Never on the main thread: the audio hand-over waits for it.
bool run_modern(const ModernDependencies& deps);

// The result handling of one attempt, from its first result to the end or
// error of the sequence, whose STATE line it prints.
class ModernResultLoop {
 public:
  explicit ModernResultLoop(WakeMatcher& matcher) : matcher_(matcher) {}
  void run(ResultsIterator& results, LineSink& out);
  void handle(const TranscriberResult& result);
  const std::string& committed_text() const { return committed_text_; }
  bool suppressed() const { return suppress_until_final_; }

 private:
  WakeMatcher& matcher_;
  std::string committed_text_;
  bool suppress_until_final_ = false;
};

}  // namespace merrowin::wake
