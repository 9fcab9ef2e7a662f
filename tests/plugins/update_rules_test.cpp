/*
 * Pins the update rules with literal inputs: how versions order, what a manifest must hold, which
 * feed addresses pass, where the signed version sits and which forms a public key may take. The
 * table-driven tests stream the input into the failure message, so a broken row can be found
 * without a debugger. One sample signature serves all the manifest cases, as plain text or encoded
 * by a helper.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "base/records.h"
#include "framework/plugins/updater/minisign_verify.h"
#include "framework/plugins/updater/update_manifest.h"

namespace merrowin::framework::plugins::updater {
namespace {

using desktop::Json;

// Negative when `a` is older, positive when it is newer, 0 when they rank equal. It uses EXPECT
// because ASSERT cannot be used in a function that returns a value.
int compare(const char* a, const char* b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x.ok() && y.ok()) << a << " " << b;
  return compare_versions(x.value(), y.value());
}

TEST(UpdateVersions, Ordering) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Numbers compare as numbers: 1.10.0 follows 1.9.9 and beta.11 follows beta.2, though text order
  // would reverse both. A pre-release comes before its release, a numeric identifier before a
  // word, and a shorter identifier list before a longer one with the same start.
  const Case cases[] = {
      {"1.9.0", "1.9.1"},
      {"1.9.9", "1.10.0"},
      {"1.9.0", "2.0.0"},
      {"0.9.99", "1.0.0"},
      {"1.9.0-beta.1", "1.9.0"},
      {"1.9.0-alpha", "1.9.0-beta"},
      {"1.9.0-beta.2", "1.9.0-beta.11"},
      {"1.9.0-1", "1.9.0-alpha"},
      {"1.9.0-alpha", "1.9.0-alpha.1"},
      {"1.9.0", "v1.9.1"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(compare(c.older, c.newer), 0) << c.older << " < " << c.newer;
    // The swapped call catches a comparison that is right in one direction only.
    EXPECT_GT(compare(c.newer, c.older), 0) << c.newer << " > " << c.older;
  }
  EXPECT_EQ(compare("1.9.0", "1.9.0"), 0);
  // Build metadata after "+" has no part in the order.
  EXPECT_EQ(compare("1.9.0+build.7", "1.9.0"), 0);
  EXPECT_EQ(compare("v1.9.0", "1.9.0"), 0);
}

TEST(UpdateVersions, RefusesWhatIsNotAVersion) {
  // Nothing is trimmed or filled in: a trailing space, a missing part and an empty pre-release
  // identifier all fail. 9999999999 is a well-formed number but does not fit in 32 bits.
  for (const char* text : {"", "1", "1.9", "1.9.0.1", "a.b.c", "1.9.x", "1..0", "1.9.0-",
                           "1.9.0-a..b", "-1.9.0", "1.9.0 ", "9999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
  }
}

// The second and third literals join into one base64 line, as there is no newline between them, so
// the text has the four lines of a .minisig file.
constexpr const char* kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQpcsVLX/w7cUAKMV+UzbTO3Kaj8uaWw0c0AJUpN+poaBLr1WyAtVqNgOnflq//5SCzEg/5hNi0oGTUnuL/vuQlHEHK/"
    "nRCOgM=\n"
    "trusted comment: timestamp:1\tfile:x.tar.gz\tversion:1.9.1\n"
    "iBmcNjbxDH9IAFISjPokhMiMLB82I4DpB1Cf2lggKsAYBpYzIXrZg2HxC+071BJiln39O4mbODoKJftoSNSfCQ==\n";

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = encoded;
  g_free(encoded);
  return out;
}

TEST(UpdateManifest, TableOfManifests) {
  std::string signature_b64 = base64(kSignature);
  struct Case {
    std::string json;
    bool ok;
    const char* error_part;
  };
  // Each raw string stops just after an opening quote so the encoded signature can be spliced in.
  // The first two rows show the accepted shapes, a platform table and a flat object. The empty
  // platform table must be reported as a missing version, so that check comes first. [1,2] is
  // well-formed JSON but not an object, and gets the same error as broken text.
  const Case cases[] = {
      {R"({"version":"1.9.1","notes":"Fixes","pub_date":"2025-05-01T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":")" +
           signature_b64 + R"("}}})",
       true, ""},
      {R"({"version":"1.9.1","url":"https://h/p.tar.gz","signature":")" + signature_b64 + R"("})",
       true, ""},
      {R"({"version":"1.9.1","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", false,
       "no package for linux-x86_64"},
      {R"({"platforms":{}})", false, "no \"version\""},
      {R"({"version":"soon","url":"u","signature":"s"})", false, "not a version"},
      {R"({"version":"1.9.1","signature":"s"})", false, "no \"url\""},
      {R"({"version":"1.9.1","url":"u"})", false, "no \"signature\""},
      {R"({"version":"1.9.1","url":"u","signature":"@@@@"})", false, "neither"},
      {R"({"version":1.9,"url":"u","signature":"s"})", false, "not text"},
      {R"([1,2])", false, "not valid JSON"},
      {R"({"version":)", false, "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_manifest(c.json, "linux-x86_64");
    // ASSERT stops here on a mismatch, because the lines below read the value or the error
    // according to c.ok.
    ASSERT_EQ(manifest.ok(), c.ok) << c.json << " -> " << (manifest.ok() ? "" : manifest.error());
    if (c.ok) {
      EXPECT_EQ(manifest.value().version, "1.9.1");
      EXPECT_EQ(manifest.value().url, "https://h/p.tar.gz");
      // The manifest carried base64, yet the parsed field holds the decoded text.
      EXPECT_EQ(manifest.value().signature, kSignature);
    } else {
      EXPECT_NE(manifest.error().find(c.error_part), std::string::npos) << manifest.error();
    }
  }
  // The signature may also be given as the .minisig text itself.
  Json plain = {{"version", "1.9.1"}, {"url", "https://h/p"}, {"signature", kSignature}};
  EXPECT_EQ(parse_manifest(plain.dump(), "linux-x86_64").value().signature, kSignature);
}

TEST(UpdateFeed, AddressRules) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.example.com/releases/latest/download/latest.json", true},
      {"HTTPS://releases.example.com/latest.json", true},
      {"http://127.0.0.1:8123/latest.json", true},
      {"http://localhost:8123/latest.json", true},
      {"http://[::1]:8123/latest.json", true},
      {"http://releases.example.com/latest.json", false},
      {"http://127.evil.example/latest.json", false},
      {"http://10.0.0.2/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///tmp/latest.json", false},
      {"latest.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_feed_address(c.url).ok(), c.allowed) << c.url;
}

TEST(UpdateSignature, SignedVersionField) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:a\tversion:1.9.1"), "1.9.1");
  EXPECT_EQ(signed_version("version:2.0.0"), "2.0.0");
  // Fields are split at tabs and matched from their start, so "version:" inside the file field
  // does not count.
  EXPECT_EQ(signed_version("timestamp:1\tfile:version:1.9.1"), std::nullopt);
  EXPECT_EQ(signed_version("timestamp:1\tfile:a"), std::nullopt);
}

TEST(UpdateSignature, PublicKeyForms) {
  const std::string line = "RWQpcsVLX/w7cZB0veIKLVDHA9xXasAhhDMFyJEL/Uac0+XlTigCznZE";
  const std::string file =
      "untrusted comment: minisign public key 713BFC5F4BC57229\n" + line + "\n";
  auto from_line = parse_public_key(line);
  ASSERT_TRUE(from_line.ok()) << from_line.error();
  auto from_file = parse_public_key(file);
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  auto from_base64 = parse_public_key(base64(file));
  ASSERT_TRUE(from_base64.ok()) << from_base64.error();
  // The header line, the 56-character key and two newlines make 113 bytes, which encode to 38
  // groups of 4, or 152 characters.
  EXPECT_EQ(base64(file).size(), 152u);
  EXPECT_EQ(from_line.value().key, from_file.value().key);
  EXPECT_EQ(from_line.value().key, from_base64.value().key);
  EXPECT_EQ(from_line.value().key_id, from_base64.value().key_id);
  EXPECT_FALSE(parse_public_key("").ok());
  EXPECT_FALSE(parse_public_key("RWQ").ok());
  // Dropping four characters leaves valid base64 for 39 bytes instead of 42, so only a length
  // check can refuse it.
  EXPECT_FALSE(parse_public_key(line.substr(0, line.size() - 4)).ok());
}

}  // namespace
}  // namespace merrowin::framework::plugins::updater
