// The helper program with a recogniser or speech analysis that fails on
// command, for the cases that real audio cannot bring about.
// MERROWIN_TEST_RECOGNIZER chooses the older path's recogniser:
//   failing       every task fails at once without a result
//   no_ondevice   a recogniser that cannot work on the device
//   (unset)       the system's
// MERROWIN_TEST_ANALYZER chooses the newer path's:
//   start_failing every analyzer refuses to start
//   (unset)       the system's
#include <cstdlib>
#include <string>

#include "helper.h"
#include "scripted_analysis.h"
#include "scripted_recognizer.h"

using namespace merrowin::wake;

namespace {

class FailingRecognizer : public testing::ScriptedRecognizer {
 public:
  explicit FailingRecognizer(Scheduler& main) : main_(main) {}
  std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<RecognitionRequest> request,
                                              TaskResultHandler handler) override {
    auto task = ScriptedRecognizer::start_task(std::move(request), handler);
    main_.post_after(0.05, [handler] {
      handler(std::nullopt, ErrorInfo{"scripted", 42, "decoder failed"});
    });
    return task;
  }

 private:
  Scheduler& main_;
};

}  // namespace

int main(int argc, char** argv) {
  Platform platform = system_platform();
  const char* analyzer = std::getenv("MERROWIN_TEST_ANALYZER");
  if (analyzer != nullptr && std::string(analyzer) == "start_failing") {
    platform.make_speech_analysis = []() -> std::unique_ptr<SpeechAnalysisPlatform> {
      auto made = std::make_unique<testing::ScriptedAnalysis>();
      made->start_error = ErrorInfo{"scripted_analyzer", -3, "refused"};
      return made;
    };
  }
  const char* chosen = std::getenv("MERROWIN_TEST_RECOGNIZER");
  const std::string mode = chosen ? chosen : "";
  if (mode.empty()) return run_helper(argc, argv, platform);
  platform.make_recognizer = [mode](Scheduler& main) -> std::unique_ptr<SpeechRecognizer> {
    if (mode == "no_ondevice") {
      auto made = std::make_unique<testing::ScriptedRecognizer>();
      made->on_device = false;
      made->available = false;
      return made;
    }
    return std::make_unique<FailingRecognizer>(main);
  };
  return run_helper(argc, argv, platform);
}
