/*
 * Turns the text of a release feed into a manifest that can be acted on, and holds the rules by
 * which versions and addresses are judged. parse_manifest picks the entry for one platform,
 * insists on a readable version and brings the signature into plain minisign text. parse_version
 * and compare_versions order two versions, and signed_version pulls the version out of a trusted
 * comment so that it can be held against the manifest's. The functions share no state.
 */
#include "framework/plugins/updater/update_manifest.h"

#include <gio/gio.h>

#include <cctype>

#include "base/records.h"
#include "framework/plugins/updater/minisign_verify.h"

namespace merrowin::framework::plugins::updater {
namespace {

using desktop::Json;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A missing key and a JSON null count the same; an optional field then comes back as empty text. A
// required field that is present may still be empty.
Result<std::string> text_field(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return fail("the update manifest has no \"{}\"", key);
    return std::string();
  }
  if (!it->is_string()) return fail("the update manifest's \"{}\" is not text", key);
  return it->get<std::string>();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  std::string_view original = text;
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build metadata is cut off first, since it may hold a dash itself: "1.9.1+a-b" must not gain a
  // pre-release "b".
  text = text.substr(0, text.find('+'));
  Version version;
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  auto numbers = split(core, '.');
  if (numbers.size() != 3) return fail("\"{}\" is not a version number", original);
  for (auto part : numbers) {
    if (!all_digits(part) || part.size() > 9)
      return fail("\"{}\" is not a version number", original);
    // Nine digits give at most 999999999, which fits even a 32-bit unsigned long, so stoul cannot
    // throw here.
    version.numbers.push_back(std::stoul(std::string(part)));
  }
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty()) return fail("\"{}\" is not a version number", original);
      version.prerelease.emplace_back(part);
    }
  }
  return version;
}

// Both versions need their three numbers, as parse_version guarantees; a default-made Version
// would be read out of bounds.
int compare_versions(const Version& a, const Version& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (a.numbers[i] != b.numbers[i]) return a.numbers[i] < b.numbers[i] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // 1.9.1 against 1.9.1-rc.1 gives 1 - 0 = 1, so the release is newer; two plain releases give
    // 0.
    return int(a.prerelease.empty()) - int(b.prerelease.empty());
  }
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool x_number = all_digits(x), y_number = all_digits(y);
    if (x_number && y_number) {
      // Compared as text, so numbers of any length work: without leading zeros the longer one is
      // greater, and "9" comes before "10".
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (x_number != y_number) {
      return x_number ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<UpdateManifest> parse_manifest(std::string_view json_text, std::string_view target) {
  Json root = Json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object())
    return fail("the update manifest is not valid JSON");
  UpdateManifest manifest;
  manifest.version = MW_TRY(text_field(root, "version", true));
  // Parsed only to refuse a bad version here; fetch_manifest relies on this when it uses its own
  // parse of the version unchecked.
  MW_TRY(parse_version(manifest.version));
  manifest.notes = MW_TRY(text_field(root, "notes", false));
  manifest.pub_date = MW_TRY(text_field(root, "pub_date", false));

  // Without "platforms", the url and signature are read from the top level. `entry` points into
  // `root`, which lives to the end.
  const Json* entry = &root;
  if (auto platforms = root.find("platforms"); platforms != root.end()) {
    if (!platforms->is_object())
      return fail("the update manifest's \"platforms\" is not an object");
    auto found = platforms->find(target);
    if (found == platforms->end() || !found->is_object()) {
      return fail("the update manifest has no package for {}", target);
    }
    entry = &*found;
  }
  manifest.url = MW_TRY(text_field(*entry, "url", true));
  std::string signature = MW_TRY(text_field(*entry, "signature", true));
  if (signature.empty()) return fail("the update package is not signed");
  // Plain minisign text is known by how its first line begins; anything else must decode as
  // base64.
  if (signature.rfind("untrusted comment:", 0) != 0) {
    auto decoded = decode_minisign_base64(signature, signature.size());
    if (!decoded)
      return fail("the update manifest's signature is neither minisign text nor base64");
    signature = std::move(*decoded);
  }
  manifest.signature = std::move(signature);
  return manifest;
}

Result<void> check_feed_address(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return fail("\"{}\" is not a valid address", url);
  char* lowered = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  std::string scheme = lowered;
  g_free(lowered);
  const char* raw_host = g_uri_get_host(uri);
  std::string host = raw_host != nullptr ? raw_host : "";
  g_uri_unref(uri);
  if (host.empty()) return fail("\"{}\" names no host", url);
  if (scheme == "https") return {};
  // The test for an IP address keeps a name like 127.example.com from passing as loopback.
  bool loopback = host == "localhost" || host == "::1" ||
                  (g_hostname_is_ip_address(host.c_str()) && host.rfind("127.", 0) == 0);
  if (scheme == "http" && loopback) return {};
  return fail("updates are fetched only over https, not from \"{}\"", url);
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  for (auto field : split(trusted_comment, '\t')) {
    if (field.substr(0, kField.size()) == kField) return std::string(field.substr(kField.size()));
  }
  return std::nullopt;
}

}  // namespace merrowin::framework::plugins::updater
