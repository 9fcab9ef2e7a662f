#pragma once

#include <functional>
#include <memory>
#include <string>

#include "line_output.h"
#include "legacy_path.h"

namespace merrowin::wake {

// The version text of the running system: its distribution name and kernel.
std::string system_version_text();

// Reports what the machine offers the recognition paths, one PROBE line per
// finding. Opens no microphone and starts no recognition.
void run_probe(LineSink& out, int auth_status, const RecognizerFactory& make_recognizer);

}  // namespace merrowin::wake
