/*
 * Keeps the user's speech consent as one word in a small file and maps it to and from status
 * numbers. Reading and writing both derive the path from the environment on each call, so a
 * changed variable takes effect at once. A missing record means the question was never asked,
 * which is kept apart from a record that cannot be understood.
 */
#include "speech_consent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace merrowin::wake {
namespace {

constexpr const char* kFolder = "merrowin";
constexpr const char* kFile = "speech-consent";

std::string config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG base directories must be absolute; a relative one is ignored.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return {};
}

// Null for numbers that have no word, including "not determined", which is stored as the absence
// of a file.
const char* word_of(int status) {
  switch (status) {
    case kSpeechDenied:
      return "denied";
    case kSpeechRestricted:
      return "restricted";
    case kSpeechAuthorized:
      return "authorized";
    default:
      return nullptr;
  }
}

bool make_folder(const std::string& path, std::string* error) {
  // An existing folder counts as success, so repeated writes pass through here unharmed.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (error) *error = path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string speech_consent_path() {
  const std::string base = config_home();
  if (base.empty()) return {};
  return base + "/" + kFolder + "/" + kFile;
}

int read_speech_consent() {
  const std::string path = speech_consent_path();
  if (path.empty()) return kSpeechNotDetermined;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file or folder means no record. Other failures, such as denied access, must not pass
  // for "not asked yet".
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kSpeechNotDetermined : kSpeechUnknown;
  char buffer[64];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got < 0) return kSpeechUnknown;
  std::string word(buffer, static_cast<std::size_t>(got));
  // "authorized\n" becomes "authorized"; without a line feed the whole text is kept. An empty file
  // gives an empty word, which matches no status and ends as unknown.
  word = word.substr(0, word.find('\n'));
  for (int status : {kSpeechDenied, kSpeechRestricted, kSpeechAuthorized}) {
    if (word == word_of(status)) return status;
  }
  return kSpeechUnknown;
}

bool write_speech_consent(int status, std::string* error) {
  const std::string path = speech_consent_path();
  if (path.empty()) {
    if (error) *error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  if (status == kSpeechNotDetermined) {
    // Removing a record that is not there succeeds, so a reset can be repeated.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const char* word = word_of(status);
  if (word == nullptr) {
    if (error) *error = "not a consent status: " + std::to_string(status);
    return false;
  }
  const std::string base = config_home();
  // mkdir makes one level at a time, so the base has to come first.
  if (!make_folder(base, error) || !make_folder(base + "/" + kFolder, error)) return false;
  // Written beside and renamed over, so a reader never sees half a record.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = std::string(word) + "\n";
  // A short write counts as a failure, since a cut word would read back as unknown.
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closed in its own statement so that the descriptor is released even when the write failed.
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace merrowin::wake
