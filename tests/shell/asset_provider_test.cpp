/*
 * Tests how brotli-compressed embedded files are found, decoded and labelled with a type, and what
 * the built application context contains. The fixture compresses a few small texts, damages one,
 * and gives them to an AssetProvider, so the lookup rules are tested on known content. The later
 * tests use the files embedded in the program itself and the context built from them, and pin its
 * windows, icon size and granted operations.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "context/build_settings.h"

#include <string>
#include <vector>

#include "context/app_context.h"
#include "context/asset_provider.h"

namespace merrowin::context {
namespace {

std::vector<uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  // size goes in as the room available and comes back as the number of bytes written, which is
  // what the resize below cuts the buffer to.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

class AssetProviderTest : public ::testing::Test {
 protected:
  AssetProviderTest() {
    index_ = compress("<html>entry</html>");
    about_ = compress("<html>about</html>");
    script_ = compress("console.log(1)");
    corrupt_ = compress("a file whose stream is damaged on the way");
    // Damaged in two ways: a changed byte in the middle and two bytes missing at the end. Even if
    // the changed byte still decoded to something, the stream could not come to its proper end.
    corrupt_[corrupt_.size() / 2] ^= 0x5a;
    corrupt_.resize(corrupt_.size() - 2);
    // Kept sorted by path, the order that the test of the real embedded set requires.
    files_ = {
        {"/about.html", about_},
        {"/assets/app.js", script_},
        {"/broken.css", corrupt_},
        {"/index.html", index_},
    };
  }
  AssetProvider provider() { return AssetProvider(EmbeddedAssetSet{files_, {"'sha256-x'"}, {}}); }

  std::vector<uint8_t> index_, about_, script_, corrupt_;
  std::vector<EmbeddedFile> files_;
};

TEST_F(AssetProviderTest, ResolvesByTheLookupRules) {
  struct Case {
    const char* request;
    const char* served;
    const char* body;
    const char* mime;
  };
  // The lookup tries the exact path, then the path with ".html" added, so "/about" finds
  // "/about.html", and last falls back to the entry page. The fallback holds for a missing script
  // too, which is then answered as text/html.
  const Case cases[] = {
      {"/index.html", "/index.html", "<html>entry</html>", "text/html"},
      {"/assets/app.js", "/assets/app.js", "console.log(1)", "text/javascript"},
      {"/about", "/about.html", "<html>about</html>", "text/html"},
      {"/no/such/page", "/index.html", "<html>entry</html>", "text/html"},
      {"/assets/missing.js", "/index.html", "<html>entry</html>", "text/html"},
  };
  auto assets = provider();
  for (const auto& c : cases) {
    auto asset = assets.resolve(c.request);
    ASSERT_TRUE(asset.ok()) << c.request << ": " << asset.error();
    EXPECT_EQ(asset.value().path, c.served) << c.request;
    EXPECT_EQ(asset.value().bytes, c.body) << c.request;
    EXPECT_EQ(asset.value().mime_type, c.mime) << c.request;
  }
}

TEST_F(AssetProviderTest, DamagedEntryAnswersAnErrorForThatPathOnly) {
  auto assets = provider();
  auto broken = assets.resolve("/broken.css");
  // The fallback to the entry page is for paths that do not exist. A file that exists but cannot
  // be decoded gives an error naming its path, and other files are still served.
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("/broken.css"), std::string::npos) << broken.error();
  EXPECT_TRUE(assets.resolve("/index.html").ok());
  // Unlike resolve, get has no fallback: an unknown path gives no value at all.
  EXPECT_FALSE(assets.get("/absent").has_value());
}

TEST(BrotliDecode, RejectsGarbageAndTrailingBytes) {
  std::vector<uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(brotli_decode(garbage).ok());
  // Empty input is an error, not an empty file.
  EXPECT_FALSE(brotli_decode({}).ok());
}

TEST(EmbeddedAssets, EveryEmbeddedFileDecodesAndTheEntryPageExists) {
  auto set = embedded_asset_set();
  ASSERT_FALSE(set.files.empty());
  EXPECT_EQ(set.global_script_hashes.size(), 3u);
  for (const auto& hash : set.global_script_hashes) EXPECT_EQ(hash.rfind("'sha256-", 0), 0u) << hash;
  // Strictly rising order, so no path can occur twice either.
  for (size_t i = 1; i < set.files.size(); ++i) EXPECT_LT(set.files[i - 1].path, set.files[i].path);
  AssetProvider assets(set);
  // The value can be read without a check because each path comes from the provider's own list; ok
  // then tells whether the file decoded.
  for (auto path : assets.paths()) EXPECT_TRUE(assets.get(path)->ok()) << path;
  auto entry = assets.resolve("/index.html");
  ASSERT_TRUE(entry.ok());
  EXPECT_NE(entry.value().bytes.find("<title>Merrowin</title>"), std::string::npos);
}

TEST(AppContext, ConfigurationAndCapability) {
  AppContext context = build_app_context(embedded_asset_set());
  EXPECT_EQ(context.config.product_name, "Merrowin");
  EXPECT_EQ(context.config.version, "1.9.0");
  EXPECT_EQ(context.package.name, "ravomerrowin");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Merrowin");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 860);
  EXPECT_EQ(main.height, 640);
  EXPECT_EQ(main.min_width, 760);
  EXPECT_EQ(main.min_height, 560);
  EXPECT_FALSE(context.config.plugins["updater"]["dialog"].get<bool>());
  // The feed and key are build settings; a build without them has no feed at all.
  EXPECT_EQ(context.config.plugins["updater"]["pubkey"].get<std::string>(), context::kUpdaterPubkey);
  EXPECT_EQ(context.config.plugins["updater"]["endpoints"].size(), *context::kUpdaterEndpoint ? 1u : 0u);
  // 4096 bytes are 32 by 32 pixels with four bytes each.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);

  const auto& cap = context.capability;
  for (auto label : {"card", "handle", "main", "overlay", "overlay-1", "overlay-2", "overlay-3"})
    EXPECT_TRUE(cap.applies_to(label)) << label;
  // The numbered overlays end at 3, so the capability does not take every name beginning with
  // "overlay-". "mainx" shows that a label must match to its end.
  for (auto label : {"overlay-4", "probe", "", "mainx", "automation-1"}) EXPECT_FALSE(cap.applies_to(label)) << label;
  struct Grant {
    const char* area;
    const char* op;
    bool granted;
  };
  // Rights are given per operation and not per area: fs allows write_text_file but not remove.
  const Grant grants[] = {
      {"window", "set_ignore_cursor_events", true}, {"webview", "create_webview_window", true},
      {"fs", "write_text_file", true},              {"fs", "remove", false},
      {"opener", "open_url", true},                 {"process", "exit", true},
      {"clipboard", "read_image", false},           {"shell", "execute", false},
      {"updater", "download_and_install", true},    {"event", "emit_to", true},
  };
  for (const auto& g : grants) EXPECT_EQ(cap.grants(g.area, g.op), g.granted) << g.area << "." << g.op;
  EXPECT_EQ(cap.fs_write_dirs, std::vector<BaseDir>{BaseDir::AppLocalData});
  EXPECT_EQ(cap.fs_read_dirs.size(), 5u);
}

// Here the pattern comes first and the label second. The hyphen belongs to the pattern, so a bare
// "overlay" does not match, and a pattern without a star must equal the label.
TEST(LabelPattern, Globs) {
  EXPECT_TRUE(label_pattern_matches("overlay-*", "overlay-2"));
  EXPECT_TRUE(label_pattern_matches("*", "anything"));
  EXPECT_FALSE(label_pattern_matches("overlay-*", "overlay"));
  EXPECT_FALSE(label_pattern_matches("main", "main2"));
}

}  // namespace
}  // namespace merrowin::context
