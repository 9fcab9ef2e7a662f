#pragma once
// The release feed's "latest.json" and the rules around it: which versions
// count as newer, which package is ours, and which addresses may be fetched.
//
//   {"version": "1.9.1", "notes": "...", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz", "signature": "..."}}}
//
// "signature" holds the package's .minisig file, as text or in base64.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace merrowin::framework::plugins::updater {

struct Version {
  std::vector<unsigned long> numbers;  // major, minor, patch
  std::vector<std::string> prerelease;
};

Result<Version> parse_version(std::string_view text);
// <0, 0, >0 like strcmp; build metadata is ignored, as semantic versioning says.
int compare_versions(const Version& a, const Version& b);

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the .minisig text
};

// The platform key this build reads in the manifest ("linux-x86_64").
std::string_view update_target();

Result<UpdateManifest> parse_manifest(std::string_view json_text, std::string_view target);

// Feeds and packages come over https; plain http only from this machine, for tests.
Result<void> check_feed_address(std::string_view url);

// The version the signature's trusted comment names ("version:1.9.1" among its tab-separated
// fields).
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace merrowin::framework::plugins::updater
