#include "helper.h"

#include <unistd.h>

#include <cstdlib>

#include "audio_engine.h"
#include "line_output.h"
#include "main_loop.h"
#include "options.h"
#include "probe.h"
#include "pulse_input.h"
#include "speech_consent.h"
#include "sphinx_recognizer.h"
#include "wake_matcher.h"
#include "wav_file_input.h"

namespace merrowin::wake {
namespace {

constexpr double kParentWatchSeconds = 2.0;
constexpr int kExitNotAuthorized = 3;
constexpr const char* kAudioFileVariable = "MERROWIN_WAKE_AUDIO_FILE";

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
  return platform;
}

int run_helper(int argc, const char* const* argv, const Platform& platform) {
  prepare_standard_output();
  // Taken first, so that a parent that dies while the helper starts is seen.
  const pid_t parent = getppid();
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
    run_probe(out, platform.read_authorization(), make_recognizer);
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

  // Only the older recognition path exists here; "--legacy" changes nothing.
  static LegacyPath legacy(LegacyDependencies{out, main_loop, engine, matcher,
                                              system_wall_clock(), end_process});
  legacy.run(make_recognizer);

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
