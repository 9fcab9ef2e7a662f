#pragma once
// Checking minisign signatures (the format of Debian's `minisign`): Ed25519
// over the BLAKE2b-512 hash of the file ("ED"), or over the file itself in
// the legacy form ("Ed"), plus the global signature over the signature and
// the trusted comment. The signature file is read line by line with the same
// limits and the same base64 rules as the minisign tool, so both accept and
// refuse the same files.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace merrowin::framework::plugins::updater {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// minisign's base64: padded, groups of four, padding only at the end.
std::optional<std::string> decode_minisign_base64(std::string_view text, size_t max_bytes);

// Accepts the key line ("RW..."), the text of a minisign public-key file, or
// that text in base64 (the form the configuration carries).
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// Verifies `data` against the text of a .minisig file; answers the trusted comment.
Result<std::string> verify_signature(std::string_view data, std::string_view signature_file,
                                     const MinisignPublicKey& key);

}  // namespace merrowin::framework::plugins::updater
