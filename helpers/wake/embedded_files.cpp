#include "embedded_files.h"

// The files are pulled in whole by the assembler; each gets a start and an end
// symbol. The property list sits in a section of its own so that tools can
// find it in the executable without running it.
#define MERROWIN_EMBED(section, symbol, path)                     \
  asm(".pushsection " section ",\"a\"\n"                          \
      ".global " #symbol "_start\n" #symbol "_start:\n"           \
      ".incbin \"" path "\"\n"                                    \
      ".global " #symbol "_end\n" #symbol "_end:\n"               \
      ".byte 0\n"                                                 \
      ".popsection\n")

MERROWIN_EMBED(".info_plist", merrowin_wake_info_plist, MERROWIN_WAKE_INFO_PLIST_PATH);
MERROWIN_EMBED(".rodata", merrowin_wake_keyphrases, MERROWIN_WAKE_KEYPHRASES_PATH);
MERROWIN_EMBED(".rodata", merrowin_wake_names, MERROWIN_WAKE_NAMES_PATH);

extern "C" const char merrowin_wake_info_plist_start[], merrowin_wake_info_plist_end[];
extern "C" const char merrowin_wake_keyphrases_start[], merrowin_wake_keyphrases_end[];
extern "C" const char merrowin_wake_names_start[], merrowin_wake_names_end[];

namespace merrowin::wake {

std::string_view embedded_info_plist() {
  return {merrowin_wake_info_plist_start,
          static_cast<std::size_t>(merrowin_wake_info_plist_end - merrowin_wake_info_plist_start)};
}

std::string_view embedded_keyphrases() {
  return {merrowin_wake_keyphrases_start,
          static_cast<std::size_t>(merrowin_wake_keyphrases_end - merrowin_wake_keyphrases_start)};
}

std::string_view embedded_name_pronunciations() {
  return {merrowin_wake_names_start,
          static_cast<std::size_t>(merrowin_wake_names_end - merrowin_wake_names_start)};
}

}  // namespace merrowin::wake
