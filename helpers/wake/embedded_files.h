#pragma once

#include <string_view>

namespace merrowin::wake {

// The helper's property list: its identity and the texts of the privacy
// prompts, carried inside the executable.
std::string_view embedded_info_plist();

// The phrases the recogniser spots, one per line with its detection
// threshold between slashes.
std::string_view embedded_keyphrases();

// Pronunciations of the product and persona names, which the model's own
// dictionary lacks, and of greetings joined to a name as one word: inside a
// word each sound is scored beside its real neighbours, which tells "hi Ravo"
// from "bravo" better than two words whose edges are scored as if beside quiet.
std::string_view embedded_name_pronunciations();

}  // namespace merrowin::wake
