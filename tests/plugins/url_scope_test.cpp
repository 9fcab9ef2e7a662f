/*
 * Checks which addresses a page may have opened and which paths it may have revealed, from the
 * matching functions up to the plugin. Tables of addresses and globs go straight into
 * check_url_in_scope and glob_matches. The plugin tests set up a TestHost first, then call init,
 * then send calls and compare the error texts. The address table and the plugin's address test
 * share kPatterns, so both work under the same scope.
 */
#include "framework/plugins/opener/url_scope.h"

#include "framework/plugins/plugins.h"
#include "plugin_harness.h"

namespace merrowin::framework::plugins {
namespace {

const std::vector<std::string> kPatterns = {"mailto:*", "tel:*", "http://*", "https://*",
                                            "x-apple.systempreferences:*"};

TEST(UrlScope, TableOfAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/terms", true},
      {"HTTPS://example.com/privacy", true},
      {"http://localhost:5173/x?y=1#z", true},
      {"mailto:help@example.com", true},
      {"tel:+15551234567", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {"httpsx://example.com", false},
      {" https://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"", false},
      {"example.com", false},
      {"1https://example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener::check_url_in_scope(c.url, kPatterns).ok(), c.allowed) << c.url;
  }
}

// The text comes first and the pattern second. A star stands for any run of characters, slashes
// and the empty run included, and the pattern must cover the whole text: "ab" fails "a*c" because
// nothing is left for the c.
TEST(UrlScope, GlobPatterns) {
  EXPECT_TRUE(opener::glob_matches("abc", "a*c"));
  EXPECT_TRUE(opener::glob_matches("ac", "a*c"));
  EXPECT_TRUE(opener::glob_matches("a/b/c", "a*"));
  EXPECT_FALSE(opener::glob_matches("ab", "a*c"));
  EXPECT_TRUE(opener::glob_matches("aXbYc", "a*b*c"));
  EXPECT_FALSE(opener::glob_matches("abc", "abcd"));
  EXPECT_TRUE(opener::glob_matches("", "*"));
}

TEST(OpenerPlugin, RefusesAddressesOutsideTheScopeAndExplainsMacOsPanes) {
  testing::TestHost host;
  host.scopes_.url_patterns = kPatterns;
  auto plugin = make_opener_plugin();
  plugin->init(host);
  auto file = testing::call_plugin(*plugin, "open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(file.ok);
  EXPECT_NE(file.body.find("not allowed"), std::string::npos) << file.body;
  // This address is within kPatterns, as the table above shows, so the scope lets it through. The
  // failure must come from a later step that explains itself to the user.
  auto pane = testing::call_plugin(
      *plugin, "open_url",
      {{"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}});
  EXPECT_FALSE(pane.ok);
  EXPECT_NE(pane.body.find("macOS System Settings pane"), std::string::npos) << pane.body;
  auto missing = testing::call_plugin(*plugin, "reveal_item_in_dir", {{"path", "/no/such/file"}});
  EXPECT_FALSE(missing.ok);
}

TEST(OpenerPlugin, RevealAnswersPathsOutsideTheFileScopesAsMissingOnes) {
  // Otherwise a page could learn whether any file on the machine exists.
  testing::TempFolder tmp;
  testing::TestHost host;
  testing::use_app_folders(host, tmp.path());
  auto plugin = make_opener_plugin();
  plugin->init(host);
  // The third path reaches an existing file through "..", so the test also covers paths that are
  // not in plain form.
  for (const char* path : {"/etc/passwd", "/no/such/file", "/etc/../etc/passwd"}) {
    auto outcome = testing::call_plugin(*plugin, "reveal_item_in_dir", {{"path", path}});
    EXPECT_FALSE(outcome.ok) << path;
    // The path is quoted as the page gave it. A resolved form in the answer would tell the page
    // something about the file system.
    EXPECT_EQ(outcome.body, fmt::format("\"{}\" does not exist", path)) << path;
  }
}

}  // namespace
}  // namespace merrowin::framework::plugins
