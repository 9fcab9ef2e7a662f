#include "helper.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "audio_engine.h"
#include "line_output.h"
#include "main_loop.h"
#include "modern_path.h"
#include "modern_supervisor.h"
#include "options.h"
#include "probe.h"
#include "pulse_input.h"
#include "speech_consent.h"
#include "sphinx_analysis.h"
#include "sphinx_recognizer.h"
#include "wake_matcher.h"
#include "wav_file_input.h"

namespace merrowin::wake {
namespace {

constexpr double kParentWatchSeconds = 2.0;
constexpr int kExitNotAuthorized = 3;
constexpr const char* kAudioFileVariable = "MERROWIN_WAKE_AUDIO_FILE";
constexpr const char* kParentVariable = "MERROWIN_WAKE_PARENT";

// The app names itself in the environment, so a parent that ended before this
// process could ask for its parent's id is still seen as gone; run by hand,
// the helper watches whoever started it.
pid_t starting_parent() {
  if (const char* named = std::getenv(kParentVariable)) {
    char* end = nullptr;
    const long pid = std::strtol(named, &end, 10);
    if (end != named && *end == '\0' && pid > 1) return static_cast<pid_t>(pid);
  }
  return getppid();
}

// The newer path's attempts run on a thread of their own; the older path
// takes over on the main thread once they are used up.
void start_newer_path(const Platform& platform, LineSink& out, AudioEngine& engine,
                      WakeMatcher& matcher, MainLoop& main_loop, std::function<void()> run_legacy) {
  static std::unique_ptr<SpeechAnalysisPlatform> speech = platform.make_speech_analysis();
  const RunOnMain run_on_main = [&main_loop](const std::function<void()>& job) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    main_loop.post([&job, done] {
      job();
      done->set_value();
    });
    finished.wait();
  };
  const ModernDependencies modern{out, *speech, engine, matcher, run_on_main};
  supervise_modern(SupervisorDependencies{
      [modern] { return run_modern(modern); },
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      out, main_loop, std::move(run_legacy)});
}

}  // namespace

Platform system_platform() {
  Platform platform;
  platform.read_authorization = [] { return read_speech_consent(); };
  platform.make_audio_input = []() -> std::unique_ptr<AudioInput> {
    const char* files = std::getenv(kAudioFileVariable);
    if (files != nullptr && *files != '\0') {
      return std::make_unique<WavFileInput>(split_file_list(files));
    }
    return make_pulse_input();
  };
  platform.make_recognizer = [](Scheduler& callbacks) { return make_sphinx_recognizer(callbacks); };
  platform.make_speech_analysis = [] { return make_sphinx_analysis_platform(); };
  return platform;
}

int run_helper(int argc, const char* const* argv, const Platform& platform) {
  prepare_standard_output();
  // Taken first, so that a parent that dies while the helper starts is seen.
  const pid_t parent = starting_parent();
  static StdoutLines out;
  const Options options = read_options(argc, argv);

  if (options.status) {
    out.write_line("STATUS " + auth_string(platform.read_authorization()));
    end_process(0);
  }

  static MainLoop main_loop;
  static WakeMatcher matcher(out, system_wall_clock(), options.debug);
  const RecognizerFactory make_recognizer = [&] { return platform.make_recognizer(main_loop); };

  if (options.probe) {
    run_probe(out, platform.read_authorization(), make_recognizer, *platform.make_speech_analysis());
    end_process(0);
  }

  out.write_line("BOOT");
  const int auth_state = platform.read_authorization();
  out.write_line("AUTH " + auth_string(auth_state));
  if (auth_state != kSpeechAuthorized) {
    out.write_line("ERR speech_" + auth_string(auth_state));
    end_process(kExitNotAuthorized);
  }

  static std::unique_ptr<AudioInput> input = platform.make_audio_input();
  static AudioEngine engine(*input, main_loop, out, end_process);
  engine.observe_configuration_changes();
  matcher.set_recent_audio([] { return engine.recent_audio().take_base64(); });

  static LegacyPath legacy(
      LegacyDependencies{out, main_loop, engine, matcher, system_wall_clock(), end_process});
  if (options.legacy) {
    legacy.run(make_recognizer);
  } else {
    start_newer_path(platform, out, engine, matcher, main_loop,
                     [&make_recognizer] { legacy.run(make_recognizer); });
  }

  // A subreaper, not only process 1, may adopt the helper when its parent
  // ends: any other parent means the one that started it is gone.
  main_loop.repeat_every(kParentWatchSeconds, [parent] {
    const pid_t now = getppid();
    if (now == 1 || now != parent) end_process(0);
  });
  main_loop.run();
  end_process(0);
}

}  // namespace merrowin::wake
