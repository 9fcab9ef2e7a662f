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

// The folder named by MERROWIN_WAKE_MODEL (one holding "en-us/" and
// "cmudict-en-us.dict"), else the system's.
std::string en_us_model_folder();

// The model files within such a folder.
SphinxModel model_in_folder(const std::string& folder);

// The model in en_us_model_folder(); nothing when it is incomplete.
std::optional<SphinxModel> find_en_us_model();

// A keyphrase-spotting recogniser on pocketsphinx: results are the spotted
// phrases, delivered on `callbacks`. Nothing when no model is installed; a
// recogniser whose decoder cannot start reports itself unavailable.
std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks);

// The same on a model of the caller's choice; nothing when it is incomplete.
std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks,
                                                         const SphinxModel& model);

}  // namespace merrowin::wake
