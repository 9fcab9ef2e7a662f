#pragma once

#include <memory>

#include "speech_analysis.h"

namespace merrowin::wake {

// Speech analysis on this system: a second pocketsphinx spotter, run on the
// user's own copy of the US English model (installed from the system's
// model, or the one MERROWIN_WAKE_MODEL names, when missing). Its results
// are the spotted phrases: each first as a volatile result, then closed by a
// final one, after which spotting starts afresh.
std::unique_ptr<SpeechAnalysisPlatform> make_sphinx_analysis_platform();

}  // namespace merrowin::wake
