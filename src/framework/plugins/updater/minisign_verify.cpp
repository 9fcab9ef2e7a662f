/*
 * Parses minisign public keys and checks a package against its signature file. verify_signature
 * reads the file's four lines through LineReader, decodes the two base64 lines, matches the key
 * id, and then checks two Ed25519 signatures: one over the package or its hash, one over the first
 * signature plus the trusted comment. The trusted comment is returned only after both hold.
 * parse_public_key supplies the key and shares the same line and base64 helpers.
 */
#include "framework/plugins/updater/minisign_verify.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace merrowin::framework::plugins::updater {
namespace {

// Sizes of the minisign file format.
constexpr size_t kSignatureBlobBytes = 2 + 8 + 64;  // algorithm, key id, signature
constexpr size_t kPublicKeyBlobBytes = 2 + 8 + 32;  // algorithm, key id, key
constexpr size_t kSignatureBytes = 64;
// Line buffers of the minisign tool: a longer line is read as two lines.
constexpr size_t kCommentLineBuffer = 1024;
constexpr size_t kTrustedCommentLineBuffer = 8192;
// Room for the padded base64 text, CR and LF, and the closing NUL that fgets counts. For the
// 74-byte signature blob that is 25 groups, 100 characters, plus 3, so 103.
constexpr size_t base64_line_buffer(size_t bytes) { return (bytes + 2) / 3 * 4 + 1 + 2; }

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Reads lines the way C's fgets does with a buffer of `size` bytes.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // Returns at most size - 1 bytes, including the line feed when it fits; the rest of a longer
  // line comes back from the next call. `size` must be at least 2, or the reader would not
  // advance. Gives nullopt at the end of the text.
  std::optional<std::string> next(size_t size) {
    if (pos_ >= text_.size()) return std::nullopt;
    size_t limit = std::min(text_.size(), pos_ + size - 1);
    size_t end = pos_;
    while (end < limit) {
      if (text_[end++] == '\n') break;
    }
    std::string line(text_.substr(pos_, end - pos_));
    pos_ = end;
    return line;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The line as a C string: it ends at the first NUL.
std::string c_string(const std::string& s) { return s.substr(0, s.find('\0')); }

// minisign drops carriage returns and line feeds; as a C string the line then ends at the first.
std::string without_line_ends(const std::string& s) {
  std::string c = c_string(s);
  return c.substr(0, c.find_first_of("\r\n"));
}

// Both markers lie above the 6-bit values 0 to 63, so OR-ing the four values of a group shows in
// one test whether it holds a foreign character or padding.
constexpr uint8_t kNone = 64, kEnd = 128;

uint8_t base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kEnd;
  return kNone;
}

bool verify_detached(const uint8_t* signature, std::string_view message,
                     const MinisignPublicKey& key) {
  return crypto_sign_verify_detached(signature, reinterpret_cast<const uint8_t*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

// The decoded blob is 2 bytes of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10.
// The size has to match exactly, because the copies below do not check it.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto blob = decode_minisign_base64(line, kPublicKeyBlobBytes);
  if (!blob || blob->size() != kPublicKeyBlobBytes) {
    return fail("the update public key is not a minisign public key");
  }
  if (blob->compare(0, 2, "Ed") != 0)
    return fail("the update public key uses an unknown algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), blob->data() + 2, 8);
  std::memcpy(key.key.data(), blob->data() + 10, 32);
  return key;
}

}  // namespace

// Gives nullopt for empty text, a length that is not a multiple of four, foreign characters
// including line ends, misplaced padding, or a result over `max_bytes`.
std::optional<std::string> decode_minisign_base64(std::string_view text, size_t max_bytes) {
  size_t length = text.size();
  if (length % 4 != 0 || length == 0) return std::nullopt;
  size_t padding = (text[length - 1] == '=') + (text[length - 2] == '=');
  // The decoded size is known before decoding: 100 characters with one "=" give 75 - 1 = 74 bytes,
  // which just fits a signature blob.
  if (max_bytes < length / 4 * 3 - padding) return std::nullopt;
  std::string out;
  for (size_t group = 0; group < length / 4; ++group) {
    uint8_t v[4];
    uint8_t seen = 0;
    for (int i = 0; i < 4; ++i) {
      v[i] = base64_value(static_cast<unsigned char>(text[group * 4 + i]));
      seen |= v[i];
    }
    bool last = group + 1 == length / 4;
    if (seen & kNone) return std::nullopt;
    if (seen & kEnd) {
      // Padding only in the last group, only in its last one or two places.
      if (!last || (v[0] | v[1]) & kEnd || v[3] != kEnd) return std::nullopt;
      // With "xx==" the third value is kEnd, and the mask turns its 128 into 0, so it adds no
      // stray bit; one byte comes out. With "xxx=" two bytes come out.
      uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2] & 63) << 6);
      out.push_back(static_cast<char>(bits >> 16));
      if (v[2] != kEnd) out.push_back(static_cast<char>(bits >> 8));
      break;
    }
    uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | v[3];
    out.push_back(static_cast<char>(bits >> 16));
    out.push_back(static_cast<char>(bits >> 8));
    out.push_back(static_cast<char>(bits));
  }
  return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
      s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
    return s;
  };
  text = trim(text);
  if (text.empty()) return fail("no update public key is configured");
  // A line feed still present after trimming means there are several lines, so the text is read as
  // a key file and not as a bare key.
  if (text.find('\n') != std::string_view::npos) {
    // A public-key file: the comment line, then the key line.
    LineReader lines(text);
    lines.next(kCommentLineBuffer);
    auto line = lines.next(base64_line_buffer(kPublicKeyBlobBytes));
    if (!line) return fail("the update public key file has no key line");
    return key_from_line(without_line_ends(*line));
  }
  if (auto direct = key_from_line(text); direct.ok()) return direct;
  auto file_text = decode_minisign_base64(text, text.size());
  if (file_text && file_text->rfind("untrusted comment:", 0) == 0) {
    // This recurses once at most: the decoded text starts with "untrusted comment:", whose space
    // and colon are not base64, so it can only be read as a key file or refused.
    return parse_public_key(*file_text);
  }
  return fail("the update public key is not a minisign public key");
}

Result<std::string> verify_signature(std::string_view data, std::string_view signature_file,
                                     const MinisignPublicKey& key) {
  constexpr std::string_view kUnreadable = "the update signature is not a minisign signature";
  LineReader lines(signature_file);
  auto comment = lines.next(kCommentLineBuffer);
  // minisign also wants the comment line to end, as a C string, in a line feed.
  if (!comment || c_string(*comment).rfind(kUntrustedPrefix, 0) != 0 ||
      c_string(*comment).find('\n') == std::string::npos) {
    return fail(std::string(kUnreadable));
  }
  auto blob_line = lines.next(base64_line_buffer(kSignatureBlobBytes));
  if (!blob_line) return fail(std::string(kUnreadable));
  auto trusted_line = lines.next(kTrustedCommentLineBuffer);
  if (!trusted_line || c_string(*trusted_line).rfind(kTrustedPrefix, 0) != 0) {
    return fail("the update signature has no trusted comment");
  }
  // The prefix and the line end are not covered by the global signature, so they are cut off
  // before the comment is checked and returned.
  std::string trusted = without_line_ends(c_string(*trusted_line).substr(kTrustedPrefix.size()));
  auto global_line = lines.next(base64_line_buffer(kSignatureBytes));
  if (!global_line) return fail(std::string(kUnreadable));

  auto blob = decode_minisign_base64(without_line_ends(*blob_line), kSignatureBlobBytes);
  if (!blob || blob->size() != kSignatureBlobBytes) return fail(std::string(kUnreadable));
  bool prehashed;
  // The case of the second letter selects the mode: "Ed" signs the package bytes themselves, "ED"
  // signs their hash.
  if (blob->compare(0, 2, "Ed") == 0) {
    prehashed = false;
  } else if (blob->compare(0, 2, "ED") == 0) {
    prehashed = true;
  } else {
    return fail("the update signature uses an unknown algorithm");
  }
  auto global = decode_minisign_base64(without_line_ends(*global_line), kSignatureBytes);
  if (!global || global->size() != kSignatureBytes) return fail(std::string(kUnreadable));

  // Compared before any signature check so that a package signed with another key gets its own
  // message instead of a mismatch error.
  if (std::memcmp(blob->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("the update was signed with a different key");
  }
  // Points into `blob`, past 2 bytes of algorithm and 8 of key id, so `blob` has to stay alive and
  // unchanged until the last check.
  const auto* signature = reinterpret_cast<const uint8_t*>(blob->data() + 10);
  bool valid;
  if (prehashed) {
    // The signature covers the full 64-byte BLAKE2b output; a shorter hash is a different value
    // and would never verify.
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const uint8_t*>(data.data()),
                       data.size(), nullptr, 0);
    valid = verify_detached(
        signature, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key);
  } else {
    valid = verify_detached(signature, data, key);
  }
  if (!valid) return fail("the update package does not match its signature");

  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // which ties the comment to this very package.
  std::string signed_comment(reinterpret_cast<const char*>(signature), kSignatureBytes);
  signed_comment += trusted;
  if (!verify_detached(reinterpret_cast<const uint8_t*>(global->data()), signed_comment, key)) {
    return fail("the update signature's trusted comment was altered");
  }
  return trusted;
}

}  // namespace merrowin::framework::plugins::updater
