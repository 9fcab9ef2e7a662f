#include "desktop/tts.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::tts {

Result<void> desk_speak(AppHandle& app, TtsState& state, const std::string& text) { (void)app;(void)state;(void)text; return fail("desk_speak is not available yet"); }
void kill_current(TtsState& state) { (void)state;  }

}  // namespace merrowin::desktop::tts
