#pragma once

#include <memory>
#include <optional>
#include <string>

#include "scheduler.h"
#include "speech_recognizer.h"

namespace merrowin::wake {

// Where the US English model lies: the acoustic model folder and the
// pronouncing dictionary.
struct SphinxModel {
  std::string acoustic_model;
  std::string dictionary;
};

// The model named by MERROWIN_WAKE_MODEL (a folder holding "en-us/" and
// "cmudict-en-us.dict"), else the system's; nothing when it is incomplete.
std::optional<SphinxModel> find_en_us_model();

// A keyphrase-spotting recogniser on pocketsphinx: results are the spotted
// phrases, delivered on `callbacks`. Nothing when no model is installed; a
// recogniser whose decoder cannot start reports itself unavailable.
std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks);

}  // namespace merrowin::wake
