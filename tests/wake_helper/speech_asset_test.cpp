/*
 * Installs a small made-up speech model from one temporary folder into another and checks what is
 * on disk afterwards, both when the copy succeeds and when writing or reading the source fails.
 * Writes go through a replaceable function, which lets the tests watch progress or force an error.
 * The remaining tests check how a fraction becomes a whole percent and when the progress reporter
 * prints a line.
 */
#include "speech_asset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asset_progress.h"
#include "fakes.h"

namespace merrowin::wake {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct SpeechAssetTest : ::testing::Test {
  fs::path root;
  fs::path source;
  fs::path target;
  AssetCopyProgress progress;

  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "asset-test-XXXXXX").string();
    root = mkdtemp(pattern.data());
    source = root / "model";
    target = root / "data" / "merrowin" / "speech-model" / "en-US";
    fs::create_directories(source / "en-us");
    write(source / "en-us" / "mdef", std::string(300000, 'm'));
    write(source / "en-us" / "means", "means");
    write(source / "cmudict-en-us.dict", "merrowin M EH R OW IH N\n");
    // Lies beside the model but is not part of what gets installed; the copy test checks that it
    // stays behind.
    write(source / "en-us.lm.bin", "not needed");
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& path, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the next step.
    std::ofstream(path, std::ios::binary) << content;
  }
  // Lists the folder that holds the target, hidden partial folders included. The iterator throws
  // when that folder does not exist.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(SpeechAssetTest, InstallCopiesTheModelWholeAndCountsItsBytes) {
  // What an install cut short leaves behind counts for nothing.
  fs::create_directories(target.parent_path() / ".en-US.partial-abc123");
  fs::create_directories(target / "en-us");
  EXPECT_FALSE(speech_asset_installed(target));

  std::vector<double> seen;
  const FileWrite watched = [&](int fd, const void* data, std::size_t size) {
    // Progress is read before each write, so the first reading must be 0 and the sorted check
    // shows that it never goes back.
    seen.push_back(progress.fraction_completed());
    return system_write(fd, data, size);
  };
  EXPECT_EQ(install_speech_asset(source, target, progress, watched), std::nullopt);
  EXPECT_TRUE(speech_asset_installed(target));
  EXPECT_EQ(progress.fraction_completed(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.front(), 0.0);
  for (const char* name : {"en-us/mdef", "en-us/means", "cmudict-en-us.dict"}) {
    EXPECT_EQ(read_whole(target / name), read_whole(source / name)) << name;
  }
  EXPECT_FALSE(fs::exists(target / "en-us.lm.bin"));
  // Only the finished model may remain, so the stray partial folder made above must be gone as
  // well.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"en-US"});
}

TEST_F(SpeechAssetTest, FailuresLeaveNoAssetBehind) {
  struct Case {
    bool source_present;
    int write_errno;  // 0: writes work
    std::string detail;
  };
  const std::vector<Case> cases = {
      {true, ENOSPC, "posix#28"},
      {true, EIO, "posix#5"},
      {false, 0, "speech_asset#1"},
  };
  for (const auto& c : cases) {
    // The file is not put back, so a case without its source has to come last.
    if (!c.source_present) fs::remove(source / "en-us" / "mdef");
    int writes = 0;
    // The disk fills up part way through the model.
    const FileWrite failing = [&](int fd, const void* data, std::size_t size) -> long {
      // The first write succeeds and each later one fails, which leaves a partly copied model to
      // clean up. The chosen errno must then reappear in the error detail, as in ENOSPC giving
      // "posix#28".
      if (c.write_errno != 0 && ++writes > 1) {
        errno = c.write_errno;
        return -1;
      }
      return system_write(fd, data, size);
    };
    AssetCopyProgress fresh;
    const auto error = install_speech_asset(source, target, fresh, failing);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error_detail(*error), c.detail);
    EXPECT_FALSE(speech_asset_installed(target));
    EXPECT_FALSE(fs::exists(target));
    if (fs::exists(target.parent_path())) EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST(AssetProgressTest, WholePercentTruncates) {
  // Truncation acts on the floating-point product: 0.29 * 100 comes out just below 29 and gives
  // 28. Values above 1 are not clamped, so 1.25 gives 125.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.0, 0},   {0.42, 42}, {0.999, 99}, {1.0, 100},
      {0.29, 28}, {0.57, 56}, {0.58, 57},  {1.25, 125},
  };
  for (const auto& [fraction, percent] : cases)
    EXPECT_EQ(whole_percent(fraction), percent) << fraction;
  // Neither NaN nor a number too large for a 64-bit integer has a whole percent, so both give no
  // value instead of an undefined conversion.
  EXPECT_EQ(whole_percent(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(whole_percent(1e300), std::nullopt);
}

TEST(AssetProgressTest, ReporterPrintsEachChangeUntilCancelled) {
  struct Fraction : AssetProgress {
    double value = 0;
    double fraction_completed() const override { return value; }
  };
  struct Case {
    std::vector<double> readings;
    std::vector<std::string> lines;
  };
  // A line depends on the whole percent changing, not the fraction: 0.42 and 0.425 both give 42
  // and print once. A fall, as from 50 to 30, is printed too.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0.0}, {"STATE asset_progress 0"}},
      {{0.42, 0.42, 0.425, 0.42}, {"STATE asset_progress 42"}},
      {{0.5, 0.3, 0.999, 1.0},
       {"STATE asset_progress 50", "STATE asset_progress 30", "STATE asset_progress 99",
        "STATE asset_progress 100"}},
  };
  for (const auto& c : cases) {
    Fraction progress;
    testing::CapturedLines out;
    std::size_t pass = 0;
    std::vector<double> sleeps;
    // The first function both says when to stop and loads the next reading, so it is called once
    // more than there are readings. The second records the pause without waiting.
    const ReporterControl control{[&] {
                                    if (pass >= c.readings.size()) return true;
                                    progress.value = c.readings[pass++];
                                    return false;
                                  },
                                  [&](double seconds) { sleeps.push_back(seconds); }};
    report_asset_progress(progress, out, control);
    EXPECT_EQ(out.lines, c.lines);
    // One half-second pause follows every reading, even one that printed nothing.
    EXPECT_EQ(sleeps, std::vector<double>(c.readings.size(), 0.5));
  }
}

}  // namespace
}  // namespace merrowin::wake
