#pragma once

// The user's consent to on-device speech recognition for the wake phrase.
//
// Linux has no system-wide speech permission, so the consent is a per-user
// record: the file "merrowin/speech-consent" in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config), holding one authorisation word
// and a line feed: "authorized", "denied" or "restricted". No record means
// the user has not been asked yet. The main application writes it after
// asking the user; the wake helper only reads it. This file and its source
// depend on nothing but the C++ library, so both programs compile them.

#include <string>

namespace merrowin::wake {

// Status numbers shared with the authorisation words.
inline constexpr int kSpeechNotDetermined = 0;
inline constexpr int kSpeechDenied = 1;
inline constexpr int kSpeechRestricted = 2;
inline constexpr int kSpeechAuthorized = 3;
// A record that exists but cannot be read or holds no known word.
inline constexpr int kSpeechUnknown = -1;

// The record's path; empty when the user has no configuration folder.
std::string speech_consent_path();

// The recorded status: 0 when there is no record, 1 to 3 for its word,
// kSpeechUnknown when it cannot be read or holds anything else.
int read_speech_consent();

// Records `status` (1, 2 or 3), replacing the record whole; 0 removes it.
// Returns false with a reason in `error` when it cannot be written.
bool write_speech_consent(int status, std::string* error);

}  // namespace merrowin::wake
