#pragma once

#include <functional>
#include <memory>

#include "audio_input.h"
#include "legacy_path.h"
#include "scheduler.h"
#include "speech_analysis.h"

namespace merrowin::wake {

// What the helper takes from the machine: the speech authorisation, the
// microphone, the recogniser and the newer path's speech analysis. The real program passes the
// system's; a scripted stand-in can replace any of them.
struct Platform {
  std::function<int()> read_authorization;
  std::function<std::unique_ptr<AudioInput>()> make_audio_input;
  std::function<std::unique_ptr<SpeechRecognizer>(Scheduler& callbacks)> make_recognizer;
  std::function<std::unique_ptr<SpeechAnalysisPlatform>()> make_speech_analysis;
};

// The system's: the consent record, PulseAudio (or the WAV files named by
// MERROWIN_WAKE_AUDIO_FILE) and pocketsphinx for both paths.
Platform system_platform();

// The whole program; returns only if the main loop ever runs dry.
int run_helper(int argc, const char* const* argv, const Platform& platform);

}  // namespace merrowin::wake
