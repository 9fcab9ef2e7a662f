#pragma once

#include <memory>
#include <optional>
#include <string>

#include "scheduler.h"
#include "speech_model.h"
#include "speech_recognizer.h"

namespace merrowin::wake {

// A keyphrase-spotting recogniser on pocketsphinx: results are the spotted
// phrases, delivered on `callbacks`. Nothing when no model is installed; a
// recogniser whose decoder cannot start reports itself unavailable.
std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks);

// The same on a model of the caller's choice; nothing when it is incomplete.
std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks,
                                                         const SphinxModel& model);

}  // namespace merrowin::wake
