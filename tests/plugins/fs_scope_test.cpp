/*
 * Checks which paths the pages may read or write, how files are replaced, and the file plugin
 * built on both. The scope tests build a folder tree with links leading in and out of it and
 * resolve paths against it directly. The plugin tests reuse that tree but send whole commands,
 * then look at the reply and at the disk. The atomic write tests need no scope: they work in a
 * temporary folder and kill a writer in the middle of its work.
 */
#include "framework/plugins/fs/fs_scope.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "framework/plugins/fs/atomic_write.h"
#include "framework/plugins/plugins.h"
#include "plugin_harness.h"

namespace merrowin::framework::plugins {
namespace {

using fs::Access;
using testing::TempFolder;
using testing::TestHost;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file is there.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes in place, following links, unlike the function under test. The stream is a temporary, so
// the file is closed by the end of the statement.
void write_plain(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lays out the app folders under one temporary root, with "/outside" next to them as the place no
// path may reach.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    testing::use_app_folders(host_, root_);
    for (auto dir : {"/config", "/data/nested/deeper", "/cache", "/state/logs", "/outside"}) {
      ASSERT_TRUE(fs::make_directories(root_ + dir).ok());
    }
    write_plain(root_ + "/outside/secret.txt", "secret");
    write_plain(root_ + "/data/history.json", "{}");
    // "escape" and "secret-link" lead out of the data folder to a folder and a file, while
    // "inner-link" stays inside. The same kind of link is therefore refused or allowed by where it
    // ends.
    ASSERT_EQ(::symlink((root_ + "/outside").c_str(), (root_ + "/data/escape").c_str()), 0);
    ASSERT_EQ(
        ::symlink((root_ + "/outside/secret.txt").c_str(), (root_ + "/data/secret-link").c_str()),
        0);
    ASSERT_EQ(::symlink((root_ + "/data/nested").c_str(), (root_ + "/data/inner-link").c_str()), 0);
    // The target does not exist. Opening this link for writing would create "/outside/missing", so
    // a target that cannot be found must not be taken as harmless.
    ASSERT_EQ(::symlink((root_ + "/outside/missing").c_str(), (root_ + "/data/dangling").c_str()),
              0);
  }

  TempFolder tmp_;
  std::string root_;
  TestHost host_;
};

// One path with the access asked for and the expected verdict; `why` is printed when they differ.
struct ScopeCase {
  const char* path;
  const char* base_dir;  // nullptr: no base_dir
  Access access;
  bool allowed;
  const char* why;
};

// Parent steps are refused as such, even where they would end inside: "nested/.." is only the data
// folder again and still fails. Single dots and double slashes are accepted. The write rows show
// that config and cache can be read but not written.
TEST_F(ScopeTest, TableOfPaths) {
  const ScopeCase cases[] = {
      {"history.json", "app_local_data", Access::write, true, "file in the write folder"},
      {"nested/deeper/new.json", "app_local_data", Access::write, true, "allowed nested path"},
      {"nested/./deeper//x.json", "app_data", Access::read, true, "dots and double slashes"},
      {"", "app_data", Access::read, true, "the folder itself"},
      {"settings.json", "app_config", Access::read, true, "config folder read"},
      {"thumbs/a.png", "app_cache", Access::read, true, "cache folder read"},
      {"today.log", "app_log", Access::read, true, "log folder read"},
      {"settings.json", "app_config", Access::write, false, "config folder is not writable"},
      {"a.txt", "app_cache", Access::write, false, "cache folder is not writable"},
      {"../outside/secret.txt", "app_data", Access::read, false, "parent step"},
      {"nested/../../outside/secret.txt", "app_data", Access::read, false, "inner parent step"},
      {"nested/..", "app_data", Access::read, false, "parent step back inside"},
      {"/etc/passwd", "app_data", Access::read, false, "absolute path with base_dir"},
      {"escape/secret.txt", "app_data", Access::read, false, "symlinked folder outside"},
      {"escape/new.txt", "app_local_data", Access::write, false, "write through a folder link"},
      {"secret-link", "app_data", Access::read, false, "symlinked file outside"},
      {"dangling", "app_local_data", Access::write, false, "broken link"},
      {"inner-link/deeper", "app_data", Access::read, true, "link that stays inside"},
      {"x.txt", "app_documents", Access::read, false, "unknown base_dir"},
      {"x.txt", "app_configs", Access::read, false, "near-miss base_dir"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> base;
    // A null base_dir becomes an absent one, which is how an absolute path is passed.
    if (c.base_dir) base = c.base_dir;
    auto result = fs::resolve_in_scope(host_.scopes_, host_.paths_, c.path, base, c.access);
    EXPECT_EQ(result.ok(), c.allowed)
        << c.why << ": " << c.path << " -> " << (result.ok() ? result.value() : result.error());
  }
}

// Without a base_dir the path must be absolute and lie in an allowed folder, so
// "relative/path.txt" fails.
TEST_F(ScopeTest, TableOfAbsolutePaths) {
  struct Case {
    std::string path;
    Access access;
    bool allowed;
  };
  const Case cases[] = {
      {root_ + "/data/history.json", Access::write, true},
      {root_ + "/data/nested/deeper", Access::read, true},
      {root_ + "/config", Access::read, true},
      {root_ + "/outside/secret.txt", Access::read, false},
      {root_ + "/data-sibling/x", Access::read, false},  // a prefix is not a parent
      {root_ + "/data/../outside/secret.txt", Access::read, false},
      {root_ + "/data/escape/secret.txt", Access::read, false},
      {"relative/path.txt", Access::read, false},
      {"/etc/passwd", Access::read, false},
      {"/", Access::read, false},
  };
  for (const auto& c : cases) {
    auto result = fs::resolve_in_scope(host_.scopes_, host_.paths_, c.path, std::nullopt, c.access);
    EXPECT_EQ(result.ok(), c.allowed) << c.path;
  }
}

// On a first run the data folder may be missing, so resolving cannot depend on each part of the
// path being on disk. The answer is the full path under the folder the host names.
TEST_F(ScopeTest, FoldersThatDoNotExistYetAreStillInScope) {
  TempFolder fresh;
  TestHost host;
  testing::use_app_folders(host, fresh.path());
  auto result = fs::resolve_in_scope(host.scopes_, host.paths_, "merrowin-conversations.json",
                                     std::string("app_local_data"), Access::write);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), fresh.path() + "/data/merrowin-conversations.json");
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFile) {
  TempFolder tmp;
  std::string path = tmp.path() + "/file.json";
  write_plain(path, "old");
  ASSERT_TRUE(fs::write_file_atomically(path, "new content").ok());
  EXPECT_EQ(read_file(path), "new content");
  int entries = 0;
  // The loop body runs at most once; the `for` only gives `dir` a scope and skips a folder that
  // cannot be opened. GLib leaves "." and ".." out, so the count is 1 for the file alone and 2 if
  // a temporary file stayed behind.
  for (auto* dir = g_dir_open(tmp.path().c_str(), 0, nullptr); dir;) {
    while (g_dir_read_name(dir)) ++entries;
    g_dir_close(dir);
    break;
  }
  EXPECT_EQ(entries, 1);
  // A missing parent folder is an error; the write does not create it.
  EXPECT_FALSE(fs::write_file_atomically(tmp.path() + "/missing/file.json", "x").ok());
}

TEST(AtomicWrite, NamesUpToTheLimitCanBeWritten) {
  TempFolder tmp;
  // 255 bytes is the usual limit for a file name on Linux. At that length a temporary name made by
  // adding to the target's name would be too long, so it must be formed in another way.
  for (size_t length : {200u, 250u, 255u}) {
    SCOPED_TRACE(length);
    // ".json" takes 5 characters, so length 255 gives 250 times 'n' and the ending.
    std::string path = tmp.path() + "/" + std::string(length - 5, 'n') + ".json";
    auto written = fs::write_file_atomically(path, "content");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_file(path), "content");
  }
}

TEST(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  TempFolder tmp;
  write_plain(tmp.path() + "/target.txt", "target");
  ASSERT_EQ(::symlink((tmp.path() + "/target.txt").c_str(), (tmp.path() + "/link").c_str()), 0);
  // The link itself is replaced by a plain file. Writing through it would let a link inside an
  // allowed folder change a file elsewhere.
  ASSERT_TRUE(fs::write_file_atomically(tmp.path() + "/link", "replaced").ok());
  EXPECT_EQ(read_file(tmp.path() + "/target.txt"), "target");
  EXPECT_EQ(read_file(tmp.path() + "/link"), "replaced");
}

// A writer killed at any moment leaves the old content or the new one, whole.
TEST(AtomicWrite, KilledWriterLeavesOldOrNewContent) {
  TempFolder tmp;
  std::string path = tmp.path() + "/big.bin";
  // 4 << 20 is 4194304 bytes, large enough for a write to take a while, so that the kill can land
  // in the middle of it.
  std::string old_content(4 << 20, 'o');
  std::string new_content(4 << 20, 'n');
  // The fixed seed gives the same series of delays in each run; how far the child gets in that
  // time still varies.
  std::mt19937 random(7);
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 30; ++round) {
    write_plain(path, old_content);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but the write and leaves through _exit, so it never returns into the
    // test runner or runs the exit handlers it shares with the parent.
    if (child == 0) {
      auto written = fs::write_file_atomically(path, new_content);
      ::_exit(written.ok() ? 0 : 1);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 30000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so nothing can change the file any more. A half-written or
    // empty file matches neither content.
    std::string seen = read_file(path);
    ASSERT_TRUE(seen == old_content || seen == new_content) << "torn file in round " << round;
    (seen == old_content ? saw_old : saw_new)++;
  }
  // Which content a round shows depends on timing, so neither count is required on its own.
  EXPECT_GT(saw_old + saw_new, 0);
}

// Adds the plugin to the scope tree. The base SetUp has to run first, because it fills in the
// host's folders before the plugin is initialised with that host.
class FsPluginTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    plugin_ = make_fs_plugin();
    plugin_->init(host_);
  }
  PluginPtr plugin_;
};

TEST_F(FsPluginTest, WritesReadsAndListsInsideTheScope) {
  using testing::call_plugin;
  auto write = call_plugin(*plugin_, "write_text_file",
                           {{"path", "merrowin-conversations.json"},
                            {"base_dir", "app_local_data"},
                            {"contents", "{\"app\":[]}"}});
  ASSERT_TRUE(write.ok) << write.body;
  // A call must be answered once and not again.
  EXPECT_EQ(write.settle_count, 1);
  auto read =
      call_plugin(*plugin_, "read_text_file",
                  {{"path", "merrowin-conversations.json"}, {"base_dir", "app_local_data"}});
  ASSERT_TRUE(read.ok) << read.body;
  // The contents come back as a string, exactly as written, although they happen to be JSON
  // themselves.
  EXPECT_EQ(read.json(), "{\"app\":[]}");

  auto exists =
      call_plugin(*plugin_, "exists", {{"path", root_ + "/data/merrowin-conversations.json"}});
  ASSERT_TRUE(exists.ok) << exists.body;
  EXPECT_EQ(exists.json(), true);
  auto missing = call_plugin(*plugin_, "exists", {{"path", "nope.json"}, {"base_dir", "app_data"}});
  // A missing file inside the scope is answered with false; a path outside it is refused with an
  // error, as the "/etc/passwd" row further down shows.
  EXPECT_EQ(missing.json(), false);

  auto bytes =
      call_plugin(*plugin_, "read_file", {{"path", "history.json"}, {"base_dir", "app_data"}});
  // read_file answers with the bytes as numbers: history.json holds "{}", which gives [123,125].
  EXPECT_EQ(bytes.json(), Json::array({'{', '}'}));

  // Neither folder exists yet, so `recursive` has to create "a" as well as "b"; the listing of "a"
  // then shows "b" alone.
  auto made = call_plugin(*plugin_, "mkdir",
                          {{"path", "a/b"}, {"base_dir", "app_local_data"}, {"recursive", true}});
  ASSERT_TRUE(made.ok) << made.body;
  auto listed = call_plugin(*plugin_, "read_dir", {{"path", "a"}, {"base_dir", "app_local_data"}});
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_EQ(listed.json().dump(),
            R"([{"name":"b","is_directory":true,"is_file":false,"is_symlink":false}])");
}

// Uses a root where none of the app folders were set up, so the write itself has to create the
// data folder.
TEST_F(FsPluginTest, FirstWriteCreatesTheLocalDataFolder) {
  TempFolder fresh;
  TestHost host;
  testing::use_app_folders(host, fresh.path());
  auto plugin = make_fs_plugin();
  plugin->init(host);
  auto write = testing::call_plugin(*plugin, "write_text_file",
                                    {{"path", "merrowin-conversations.json"},
                                     {"base_dir", "app_local_data"},
                                     {"contents", "{}"}});
  ASSERT_TRUE(write.ok) << write.body;
  EXPECT_EQ(read_file(fresh.path() + "/data/merrowin-conversations.json"), "{}");
}

TEST_F(FsPluginTest, RefusesOutsideTheScope) {
  using testing::call_plugin;
  struct Case {
    const char* operation;
    Json args;
  };
  const Case cases[] = {
      {"read_text_file", {{"path", root_ + "/outside/secret.txt"}}},
      {"read_text_file", {{"path", "../outside/secret.txt"}, {"base_dir", "app_data"}}},
      {"read_text_file", {{"path", "secret-link"}, {"base_dir", "app_data"}}},
      {"write_text_file", {{"path", "x.json"}, {"base_dir", "app_config"}, {"contents", "x"}}},
      {"write_text_file",
       {{"path", "escape/x.json"}, {"base_dir", "app_local_data"}, {"contents", "x"}}},
      {"exists", {{"path", "/etc/passwd"}}},
      {"mkdir", {{"path", root_ + "/outside/new"}}},
      // Folders the pages may read but not write: making a folder is a write.
      {"mkdir", {{"path", "new"}, {"base_dir", "app_cache"}}},
      {"mkdir", {{"path", "new"}, {"base_dir", "app_log"}, {"recursive", true}}},
      {"mkdir", {{"path", root_ + "/config/new"}}},
      {"read_dir", {{"path", "escape"}, {"base_dir", "app_data"}}},
      {"read_text_file", {{"base_dir", "app_data"}}},
  };
  for (const auto& c : cases) {
    auto outcome = call_plugin(*plugin_, c.operation, c.args);
    // A refusal must still reach the page as an answer; a call left open would keep it waiting.
    EXPECT_TRUE(outcome.settled);
    EXPECT_FALSE(outcome.ok) << c.operation << " " << c.args.dump();
  }
  // An error reply alone does not prove that nothing happened, so the disk is checked too.
  // "escape/x.json" would have ended up in "/outside" through the link.
  EXPECT_FALSE(g_file_test((root_ + "/outside/x.json").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((root_ + "/outside/new").c_str(), G_FILE_TEST_EXISTS));
  for (auto folder : {"/cache/new", "/state/logs/new", "/config/new"})
    EXPECT_FALSE(g_file_test((root_ + folder).c_str(), G_FILE_TEST_EXISTS)) << folder;
}

}  // namespace
}  // namespace merrowin::framework::plugins
