/*
 * Looks for a greeting run together with a name in recognised text, and writes the WAKE and TAIL
 * lines. A transcript is normalised and cut to its end, then searched for exact keys, and after
 * that for near misses of four common ones. Matching does not print WAKE: the caller does that
 * through fire_wake_if_due(), which keeps its own quiet period.
 */
#include "wake_matcher.h"

#include <algorithm>
#include <chrono>

namespace merrowin::wake {
namespace {

constexpr double kWakeQuietSeconds = 3.0;
constexpr double kTailQuietSeconds = 0.6;
constexpr std::size_t kMatchWindowCharacters = 48;
// Shorter than the exact window because the fuzzy test compares three window lengths for each key
// at every position.
constexpr std::size_t kFuzzyWindowCharacters = 24;
constexpr std::size_t kTailCharacters = 60;

// An entry matches only when it is a single byte, so "é" does not pass for "e".
bool contains_run(const Characters& text, const std::string& ascii_key) {
  if (ascii_key.size() > text.size()) return false;
  for (std::size_t start = 0; start + ascii_key.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < ascii_key.size() && text[start + i].size() == 1 && text[start + i][0] == ascii_key[i]) {
      ++i;
    }
    if (i == ascii_key.size()) return true;
  }
  return false;
}

// Splits by bytes, so it holds for ASCII text only.
Characters ascii_characters(std::string_view text) {
  Characters out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

}  // namespace

WallClock system_wall_clock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

const std::vector<std::string>& merrowin_names() {
  // The name, its plural, and how recognisers tend to write it.
  static const std::vector<std::string> names = {
      "merrowin", "merrowins", "merowin",  "merrown",   "merrwin",   "marrowin", "merrowen",
      "morrowin", "merrowan",  "marowin",  "marrowing", "narrowing", "merion",   "marrion"};
  return names;
}

const std::vector<std::string>& ravo_names() {
  static const std::vector<std::string> names = {"ravo", "rao", "revo", "ravi", "rio", "ravolini"};
  return names;
}

const std::vector<std::string>& greetings() {
  static const std::vector<std::string> words = {"hey", "hi", "hay", "hei", "ok", "okay", "yo"};
  return words;
}

bool within_one_edit(const Characters& a, const Characters& b) {
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  if ((la > lb ? la - lb : lb - la) > 1) return false;
  const std::size_t shorter = std::min(la, lb);
  std::size_t p = 0;
  while (p < shorter && a[p] == b[p]) ++p;
  // The shorter text is a prefix of the other, and the lengths differ by one at most.
  if (p == shorter) return true;
  // Steps over the differing character in the longer text, or in both when the lengths are equal.
  // For "heyravo" and "heravo" p is 2, so i starts at 3 and j at 2, and both go on with "ravo".
  std::size_t i = la > lb ? p + 1 : (la < lb ? p : p + 1);
  std::size_t j = lb > la ? p + 1 : (lb < la ? p : p + 1);
  for (; i < la && j < lb; ++i, ++j) {
    if (a[i] != b[j]) return false;
  }
  return true;
}

WakeMatcher::WakeMatcher(LineSink& out, WallClock wall_clock, bool debug_mode)
    : out_(out), wall_clock_(std::move(wall_clock)), debug_mode_(debug_mode) {
  // Keys hold no blanks because normalising removes them. Seven greetings with twenty names give
  // 140 keys, and "a" before the fourteen merrowin names makes 154.
  for (const auto& greeting : greetings()) {
    for (const auto& name : merrowin_names()) combo_keys_.push_back(greeting + name);
    for (const auto& name : ravo_names()) combo_keys_.push_back(greeting + name);
  }
  for (const auto& name : merrowin_names()) combo_keys_.push_back("a" + name);
  for (const char* key : {"heymerrowin", "himerrowin", "heyravo", "hiravo"}) {
    fuzzy_keys_.push_back(ascii_characters(key));
  }
}

bool WakeMatcher::matches_wake_phrase(std::string_view text) const {
  const Characters characters = characters_of(text);
  for (const auto& key : combo_keys_) {
    if (contains_run(characters, key)) return true;
  }
  const std::size_t tail_start =
      characters.size() > kFuzzyWindowCharacters ? characters.size() - kFuzzyWindowCharacters : 0;
  const Characters tail(characters.begin() + static_cast<std::ptrdiff_t>(tail_start),
                        characters.end());
  for (const auto& key : fuzzy_keys_) {
    // Texts whose lengths differ by more than one cannot be one edit apart, so other window
    // lengths need no test.
    for (const std::size_t length : {key.size() - 1, key.size(), key.size() + 1}) {
      if (length < 3 || length > tail.size()) continue;
      for (std::size_t start = 0; start + length <= tail.size(); ++start) {
        const Characters window(tail.begin() + static_cast<std::ptrdiff_t>(start),
                                tail.begin() + static_cast<std::ptrdiff_t>(start + length));
        if (within_one_edit(window, key)) return true;
      }
    }
  }
  return false;
}

bool WakeMatcher::fire_wake_if_due() {
  const double now = wall_clock_();
  // Exactly 3.0 s is still too soon: after a line at 100.0, 103.0 is refused and 103.1 passes.
  if (!(now - last_fire_ > kWakeQuietSeconds)) return false;
  last_fire_ = now;
  const std::string audio = recent_audio_ ? recent_audio_() : std::string();
  out_.write_line(audio.empty() ? std::string("WAKE") : "WAKE " + audio);
  return true;
}

void WakeMatcher::set_recent_audio(std::function<std::string()> recent_audio) {
  recent_audio_ = std::move(recent_audio);
}

void WakeMatcher::print_tail(std::string_view transcript) {
  if (!debug_mode_ || transcript.empty()) return;
  const double now = wall_clock_();
  if (!(now - last_tail_print_ > kTailQuietSeconds)) return;
  last_tail_print_ = now;
  std::string flat(transcript);
  // A line break in the transcript would split the TAIL line in two.
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  out_.write_line("TAIL " + last_characters(flat, kTailCharacters));
}

bool WakeMatcher::matches_transcript(std::string_view transcript) {
  print_tail(transcript);
  // Cut after normalising, so blanks and punctuation take up none of the 48 characters.
  return matches_wake_phrase(last_characters(normalized(transcript), kMatchWindowCharacters));
}

}  // namespace merrowin::wake
