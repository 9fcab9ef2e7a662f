#pragma once

#include <functional>
#include <memory>
#include <string>

#include "line_output.h"
#include "legacy_path.h"
#include "speech_analysis.h"

namespace merrowin::wake {

// The version text of the running system: its distribution name and kernel.
std::string system_version_text();

// Reports what the machine offers the recognition paths, one PROBE line per
// finding. Opens no microphone and starts no recognition.
// `speech` is the newer path's speech analysis; it always exists here.
void run_probe(LineSink& out, int auth_status, const RecognizerFactory& make_recognizer,
               SpeechAnalysisPlatform& speech);

}  // namespace merrowin::wake
