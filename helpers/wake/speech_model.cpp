/*
 * Finds the US English model by joining fixed names to one folder, taken from the environment or
 * else the system's, and checking that its key files can be read.
 */
#include "speech_model.h"

#include <unistd.h>

#include <cstdlib>

namespace merrowin::wake {
namespace {

constexpr const char* kSystemModel = "/usr/share/pocketsphinx/model/en-us";

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string en_us_model_folder() {
  const char* chosen = std::getenv("MERROWIN_WAKE_MODEL");
  // An empty variable counts as unset; otherwise the paths would start at the root, as in
  // "/en-us".
  return chosen != nullptr && *chosen != '\0' ? chosen : kSystemModel;
}

SphinxModel model_in_folder(const std::string& folder) {
  return SphinxModel{folder + "/en-us", folder + "/cmudict-en-us.dict"};
}

bool model_complete(const SphinxModel& model) {
  return readable(model.acoustic_model + "/mdef") && readable(model.dictionary);
}

std::optional<SphinxModel> find_en_us_model() {
  SphinxModel model = model_in_folder(en_us_model_folder());
  if (!model_complete(model)) return std::nullopt;
  return model;
}

}  // namespace merrowin::wake
