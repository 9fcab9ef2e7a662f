/*
 * Writes and reads the stored speech consent inside a fresh temporary folder, reached by pointing
 * XDG_CONFIG_HOME at it. The tests cover a missing record, each status written and read back,
 * unrecognised text and the choice of path.
 */
#include "speech_consent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace merrowin::wake {
namespace {

struct SpeechConsentTest : ::testing::Test {
  std::filesystem::path folder;
  void SetUp() override {
    char name[] = "/tmp/merrowin-consent-XXXXXX";
    folder = mkdtemp(name);
    // The config folder does not exist yet, so the first write has to create it.
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(SpeechConsentTest, NoRecordIsNotDetermined) {
  EXPECT_EQ(speech_consent_path(), (folder / "config/merrowin/speech-consent").string());
  EXPECT_EQ(read_speech_consent(), kSpeechNotDetermined);
}

TEST_F(SpeechConsentTest, WrittenWordsReadBack) {
  for (int status : {kSpeechAuthorized, kSpeechDenied, kSpeechRestricted}) {
    std::string error;
    ASSERT_TRUE(write_speech_consent(status, &error)) << error;
    EXPECT_EQ(read_speech_consent(), status);
  }
  struct stat info {};
  ASSERT_EQ(stat((folder / "config/merrowin").c_str(), &info), 0);
  // The folder must be open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(write_speech_consent(kSpeechNotDetermined, nullptr));
  EXPECT_EQ(read_speech_consent(), kSpeechNotDetermined);
}

TEST_F(SpeechConsentTest, ForeignContentIsUnknown) {
  ASSERT_TRUE(write_speech_consent(kSpeechAuthorized, nullptr));
  // Opening the stream truncates the record, so the valid word is replaced. Unrecognised text must
  // read as unknown, which differs from having no record.
  std::ofstream(speech_consent_path()) << "yes please\n";
  EXPECT_EQ(read_speech_consent(), kSpeechUnknown);
  EXPECT_FALSE(write_speech_consent(7, nullptr));
}

TEST_F(SpeechConsentTest, RelativeConfigHomeFallsBackToHome) {
  // A relative XDG_CONFIG_HOME is ignored, and the path is built from .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  setenv("HOME", folder.c_str(), 1);
  EXPECT_EQ(speech_consent_path(), (folder / ".config/merrowin/speech-consent").string());
}

}  // namespace
}  // namespace merrowin::wake
