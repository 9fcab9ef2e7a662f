#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "embedded_files.h"
#include "fakes.h"
#include "wake_matcher.h"

namespace merrowin::wake {
namespace {

struct Keyphrase {
  std::string text;
  std::string threshold;
};

std::vector<Keyphrase> keyphrases() {
  std::vector<Keyphrase> out;
  std::istringstream lines{std::string(embedded_keyphrases())};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto open = line.find('/');
    const auto close = line.rfind('/');
    Keyphrase phrase{line.substr(0, open), ""};
    while (!phrase.text.empty() && phrase.text.back() == ' ') phrase.text.pop_back();
    if (open != std::string::npos && close > open) {
      phrase.threshold = line.substr(open + 1, close - open - 1);
    }
    out.push_back(phrase);
  }
  return out;
}

std::set<std::string> pronounced_names() {
  std::set<std::string> words;
  std::istringstream lines{std::string(embedded_name_pronunciations())};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word;
    if (fields >> word) words.insert(word);
  }
  return words;
}

// Whatever the spotter reports is one of these lines, so each must wake the
// matcher; a greeting and a name spelled as one word must too.
TEST(Keyphrases, EverySpottedPhraseIsAWakePhraseWithAThreshold) {
  testing::CapturedLines out;
  WakeMatcher matcher(out, [] { return 0.0; }, false);
  const auto phrases = keyphrases();
  ASSERT_FALSE(phrases.empty());
  for (const auto& phrase : phrases) {
    EXPECT_TRUE(matcher.matches_transcript(phrase.text)) << phrase.text;
    char* end = nullptr;
    const double threshold = std::strtod(phrase.threshold.c_str(), &end);
    EXPECT_TRUE(!phrase.threshold.empty() && *end == '\0' && threshold > 0 && threshold <= 1)
        << phrase.text << " /" << phrase.threshold << "/";
  }
}

// The spotter drops a phrase with a word it cannot pronounce; the model's
// dictionary has the greetings but no name and no joined word.
TEST(Keyphrases, EveryNameAndJoinedWordHasAPronunciation) {
  const auto names = pronounced_names();
  const std::set<std::string> greetings = {"hey", "hi", "okay"};
  for (const auto& phrase : keyphrases()) {
    std::istringstream words(phrase.text);
    for (std::string word; words >> word;) {
      if (greetings.count(word) == 0) EXPECT_EQ(names.count(word), 1u) << word;
    }
  }
}

}  // namespace
}  // namespace merrowin::wake
