/*
 * Cuts UTF-8 text into user-perceived characters and reduces it to bare lower-case letters, marks
 * and numbers, using ICU. Both routes go through UTF-16 and back, and the cutting relies on a
 * break iterator kept for each thread. Without that iterator or the composing data, it falls back
 * to single scalars.
 */
#include "unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace merrowin::wake {
namespace {

icu::BreakIterator* character_breaks() {
  // One iterator per thread: the recognition path and the tests may segment
  // from different threads, and an ICU iterator is not shareable.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failure is kept as null for the life of the thread and is not tried again.
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Keeps letters, marks and numbers by general category, so blanks and punctuation vanish: "Hey,
// Ravo!" ends up as "heyravo".
bool kept_by_normalizing(UChar32 scalar) {
  return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

Characters characters_of(std::string_view utf8) {
  Characters out;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  if (text.isEmpty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::BreakIterator* breaks = character_breaks();
  if (breaks == nullptr || U_FAILURE(status)) {
    // Without ICU's data every scalar counts as a character.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      out.push_back(utf8_of(text.tempSubStringBetween(i, text.moveIndex32(i, 1))));
    }
    return out;
  }
  // The iterator works on `text` itself, which must stay unchanged until the loop ends.
  breaks->setText(text);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    UErrorCode cluster_status = U_ZERO_ERROR;
    const icu::UnicodeString composed =
        nfc->normalize(text.tempSubStringBetween(start, end), cluster_status);
    // An "e" followed by a combining acute accent becomes the single entry "é". If composing
    // fails, the cluster is kept as it was written.
    out.push_back(utf8_of(U_SUCCESS(cluster_status) ? composed
                                                     : text.tempSubStringBetween(start, end)));
  }
  return out;
}

std::string normalized(std::string_view utf8) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 scalar = text.char32At(i);
    i = text.moveIndex32(i, 1);
    // Each scalar is mapped on its own, so no neighbour changes its lower
    // case (Greek final sigma) and one scalar may become several.
    UChar source[U16_MAX_LENGTH];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, scalar);
    UChar lowered[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t lowered_length = u_strToLower(lowered, 16, source, source_length, "", &status);
    // A scalar that cannot be mapped is left out, and the rest of the text goes on.
    if (U_FAILURE(status)) continue;
    for (int32_t j = 0; j < lowered_length;) {
      UChar32 mapped;
      U16_NEXT(lowered, j, lowered_length, mapped);
      // Filtered after mapping, since one scalar can give several: "İ" becomes "i" and a combining
      // dot, and both are kept.
      if (kept_by_normalizing(mapped)) out.append(mapped);
    }
  }
  return utf8_of(out);
}

std::string joined(const Characters& characters) {
  std::string out;
  for (const auto& character : characters) out += character;
  return out;
}

std::string last_characters(std::string_view utf8, std::size_t count) {
  Characters characters = characters_of(utf8);
  // A short text comes back byte for byte, whereas a cut one is rebuilt from composed characters.
  if (characters.size() <= count) return std::string(utf8);
  characters.erase(characters.begin(), characters.end() - static_cast<std::ptrdiff_t>(count));
  return joined(characters);
}

}  // namespace merrowin::wake
