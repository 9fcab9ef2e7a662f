/*
 * Checks the path from a transcript to a printed wake: normalising the text, splitting it into
 * characters, comparing it with exact and near keys, and limiting how often lines appear. A
 * captured output and a hand-set clock replace the real ones, so timing is tested without waiting.
 * Matching and firing are separate calls: a match alone prints no wake line.
 */
#include "wake_matcher.h"

#include <gtest/gtest.h>

#include <set>

#include "fakes.h"

namespace merrowin::wake {
namespace {

using testing::CapturedLines;

struct MatcherFixture : ::testing::Test {
  CapturedLines out;
  double clock = 1000.0;
  // The matcher reads the clock through this lambda, so assigning to clock moves its time. It uses
  // out, which is therefore declared before it.
  WakeMatcher matcher{out, [this] { return clock; }, true};
  // Normalises first and cuts second, so the 48 characters counted are those left after spaces and
  // punctuation are gone.
  bool matches(const std::string& transcript) {
    return matcher.matches_wake_phrase(last_characters(normalized(transcript), 48));
  }
};

TEST(Normalized, LowerCasesAndKeepsLettersMarksAndNumbers) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hey, MERROWIN!", "heymerrowin"},
      {"hey 2 merrowin", "hey2merrowin"},
      {"line\nbreak\ttab", "linebreaktab"},
      {"emoji 😀 gone", "emojigone"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // capital I with dot: i + combining dot
      {"ΣΑΣ", "σασ"},                            // no final-sigma context
      {"merr\xC3\xB3win", "merr\xC3\xB3win"},
      {"", ""},
      {"?!.", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalized(in), want) << in;
}

TEST(Characters, CountsGraphemeClustersAndComposes) {
  // Four code points in six bytes make three characters, because the first e and its combining
  // accent count as one.
  EXPECT_EQ(characters_of("e\xCC\x81t\xC3\xA9").size(), 3u);
  EXPECT_EQ(characters_of("e\xCC\x81")[0], "\xC3\xA9");  // canonically equal forms compare equal
  // The skin tone joins the thumb before it, leaving one emoji and two letters.
  EXPECT_EQ(characters_of("👍🏽ok").size(), 3u);
  EXPECT_EQ(last_characters("abcdef", 3), "def");
  EXPECT_EQ(last_characters("ab", 3), "ab");
}

TEST(WithinOneEdit, IsLevenshteinAtMostOne) {
  // Swapping two neighbours, as in "abc" and "acb", takes two edits and so fails.
  const struct {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"", "", true},         {"", "a", true},           {"a", "", true},
      {"", "ab", false},      {"abc", "abc", true},      {"abc", "abd", true},
      {"abc", "ab", true},    {"ab", "abc", true},       {"abc", "xbc", true},
      {"abc", "acb", false},  {"heymerowin", "heymerrowin", true},
      {"abcd", "ab", false},  {"kitten", "sitting", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within_one_edit(characters_of(c.a), characters_of(c.b)), c.want)
        << c.a << " / " << c.b;
  }
}

TEST_F(MatcherFixture, KeysFollowTheirShape) {
  EXPECT_EQ(merrowin_names().size(), 14u);
  EXPECT_EQ(ravo_names().size(), 6u);
  const auto& keys = matcher.combo_keys();
  ASSERT_EQ(keys.size(), 154u);
  EXPECT_EQ(keys.front(), "heymerrowin");
  // A set drops duplicates, so equal sizes show that no key occurs twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  for (const auto& key : keys) {
    EXPECT_GE(key.size(), 5u) << key;
    EXPECT_LE(key.size(), 13u) << key;
  }
  ASSERT_EQ(matcher.fuzzy_keys().size(), 4u);
  EXPECT_EQ(joined(matcher.fuzzy_keys()[3]), "hiravo");
}

TEST_F(MatcherFixture, MatchesTheWakePhraseAndItsNearForms) {
  const struct {
    std::string transcript;
    bool want;
  } cases[] = {
      {"Hey, MERROWIN!", true},
      {"okay ravo", true},
      {"so I said hey merrowin", true},
      {"hi rav", true},           // fuzzy: one deletion from "hiravo"
      {"hey merowin", true},      // list entry and fuzzy
      {"hey merrówin", true},     // accented letter is one substitution
      {"hey 2 merrowin", true},   // digits survive: one insertion
      {"hey marvin", false},
      {"", false},
      {"hira", false},            // fewer than five characters never match
      {"hello there", false},
      {"the weather is nice today", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.transcript), c.want) << c.transcript;
}

TEST_F(MatcherFixture, OnlyTheLastCharactersAreSearched) {
  // With the 11 letters of the key this makes 51 characters. Cutting to 48 removes "hey", and
  // "merrowin" alone is not a key.
  const std::string filler(40, 'x');
  // Exact key within the last 48 characters but outside the last 24.
  EXPECT_TRUE(matches("hey merrowin " + std::string(30, 'x')));
  // A near miss at the same place is out of the fuzzy test's reach.
  EXPECT_FALSE(matches("hey mxrrowin " + std::string(30, 'x')));
  // The same near miss matches at the end of the text, so only its distance from the end made the
  // check above fail.
  EXPECT_TRUE(matches("hey mxrrowin"));
  // A key straddling the 48-character boundary does not match.
  EXPECT_FALSE(matches("heymerrowin" + filler));
}

TEST_F(MatcherFixture, WakeIsQuietForThreeSecondsAfterTheLastOne) {
  clock = 0;
  // The first wake is due even at time 0, so having had no wake must not be treated as a wake at
  // 0.
  EXPECT_TRUE(matcher.fire_wake_if_due());
  clock = 2.9;
  EXPECT_FALSE(matcher.fire_wake_if_due());
  clock = 3.0;  // exactly 3.0 s after the printed one
  EXPECT_FALSE(matcher.fire_wake_if_due());
  clock = 3.1;
  // The refused attempts at 2.9 and 3.0 did not restart the quiet period; it runs from the last
  // printed wake.
  EXPECT_TRUE(matcher.fire_wake_if_due());
  clock -= 100;  // wall clock set back
  // The elapsed time is now -100 seconds, which is not more than three, so the wake stays quiet.
  EXPECT_FALSE(matcher.fire_wake_if_due());
  EXPECT_EQ(out.lines, (std::vector<std::string>{"WAKE", "WAKE"}));
}

TEST_F(MatcherFixture, TailPrintsTheLastSixtyCharactersAtMostEveryPointSixSeconds) {
  clock = 0;
  // An empty tail prints nothing and does not start the interval, since the next call at the same
  // moment still prints.
  matcher.print_tail("");
  // The line break must become a space, or one tail would spread over two output lines.
  matcher.print_tail("first\nline");
  clock = 0.5;
  matcher.print_tail("too soon");
  clock = 0.6;  // exactly 0.6 s
  matcher.print_tail("still too soon");
  clock = 0.61;
  // Of these 100 characters only the last 60 are printed, which drops every 'a'. The interval runs
  // from the tail printed at 0, not from the refused ones.
  matcher.print_tail(std::string(40, 'a') + std::string(60, 'b'));
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0], "TAIL first line");
  EXPECT_EQ(out.lines[1], "TAIL " + std::string(60, 'b'));
}

TEST(WakeMatcherDebugOff, PrintsNoTail) {
  CapturedLines out;
  WakeMatcher matcher(out, [] { return 0.0; }, false);
  matcher.print_tail("hey merrowin");
  EXPECT_TRUE(out.lines.empty());
}

TEST_F(MatcherFixture, TailComesBeforeTheMatch) {
  // The tail shows the transcript with its space, before normalising, and no WAKE line follows
  // because matching does not fire.
  EXPECT_TRUE(matcher.matches_transcript("hey merrowin"));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"TAIL hey merrowin"}));
}

}  // namespace
}  // namespace merrowin::wake
