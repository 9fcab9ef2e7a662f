#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line_output.h"
#include "unicode_text.h"

namespace merrowin::wake {

// Seconds since the Unix epoch on the wall clock.
using WallClock = std::function<double()>;
WallClock system_wall_clock();

// The start of year 1, Foundation's distant past: the first event after start
// is always due however the wall clock is set.
inline constexpr double kDistantPast = -62135596800.0;

const std::vector<std::string>& merrowin_names();
const std::vector<std::string>& ravo_names();
const std::vector<std::string>& greetings();

// True when at most one insertion, deletion or substitution turns a into b.
bool within_one_edit(const Characters& a, const Characters& b);

// Decides whether recognised words hold the wake phrase and writes the WAKE
// and TAIL lines with their quiet periods.
class WakeMatcher {
 public:
  WakeMatcher(LineSink& out, WallClock wall_clock, bool debug_mode);

  const std::vector<std::string>& combo_keys() const { return combo_keys_; }
  const std::vector<Characters>& fuzzy_keys() const { return fuzzy_keys_; }

  // `text` is normalised and already cut to its last 48 characters.
  bool matches_wake_phrase(std::string_view text) const;
  // Prints "WAKE", followed by a blank and the recent audio when there is
  // any, unless the last one is 3.0 s old or younger.
  bool fire_wake_if_due();
  // Where the WAKE line takes the audio it carries (base64; empty for none).
  void set_recent_audio(std::function<std::string()> recent_audio);
  // In debug mode, prints the transcript's last 60 characters at most once
  // per 0.6 s.
  void print_tail(std::string_view transcript);

  // The whole test of one transcript, as both recognition paths run it:
  // TAIL first, then the match on the last 48 normalised characters.
  bool matches_transcript(std::string_view transcript);

 private:
  LineSink& out_;
  WallClock wall_clock_;
  bool debug_mode_;
  std::vector<std::string> combo_keys_;
  std::vector<Characters> fuzzy_keys_;
  std::function<std::string()> recent_audio_;
  double last_fire_ = kDistantPast;
  double last_tail_print_ = kDistantPast;
};

}  // namespace merrowin::wake
