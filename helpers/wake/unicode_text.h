#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::wake {

// Text as user-perceived characters: each entry is one extended grapheme
// cluster in composed form (NFC), so two canonically equivalent characters
// compare equal as strings.
using Characters = std::vector<std::string>;

Characters characters_of(std::string_view utf8);

// Lower-cased with the full case mapping, scalar by scalar (no locale, no
// context), then reduced to letters, marks and numbers.
std::string normalized(std::string_view utf8);

// The last `count` characters of a text (all of it when shorter).
std::string last_characters(std::string_view utf8, std::size_t count);

std::string joined(const Characters& characters);

}  // namespace merrowin::wake
