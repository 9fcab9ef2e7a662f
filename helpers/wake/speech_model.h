#pragma once

// Where the US English speech model lies. The helper loads it; the main
// application only asks whether it is there, to answer "unavailable" exactly
// when the helper would find no recogniser. Depends on nothing but the C++
// library, so both programs compile it.

#include <optional>
#include <string>

namespace merrowin::wake {

// The acoustic model folder and the pronouncing dictionary.
struct SphinxModel {
  std::string acoustic_model;
  std::string dictionary;
};

// The folder named by MERROWIN_WAKE_MODEL (one holding "en-us/" and
// "cmudict-en-us.dict"), else the system's.
std::string en_us_model_folder();

// The model files within such a folder.
SphinxModel model_in_folder(const std::string& folder);

// Whether both files the recogniser needs can be read.
bool model_complete(const SphinxModel& model);

// The model in en_us_model_folder(); nothing when it is incomplete.
std::optional<SphinxModel> find_en_us_model();

}  // namespace merrowin::wake
