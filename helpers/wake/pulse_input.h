#pragma once

#include <memory>

#include "audio_input.h"

namespace merrowin::wake {

// The default PulseAudio source (PipeWire serves the same protocol). A
// monitor source records what is played, not what is said, so it counts as
// no microphone at all.
std::unique_ptr<AudioInput> make_pulse_input();

}  // namespace merrowin::wake
