// The updater against a real release feed on this machine: a Python HTTP
// server serving a release made by scripts/sign-release.

#include <gio/gio.h>
#include <sys/stat.h>

#include "framework/plugins/fs/atomic_write.h"
#include "framework/plugins/updater/update_install.h"
#include "framework/plugins/updater/update_manifest.h"
#include "framework/plugins/updater/updater_plugin.h"
#include "minisign_tools.h"
#include "plugin_harness.h"

namespace merrowin::framework::plugins {
namespace {

using testing::call_plugin;
using testing::slurp;
using testing::spit;

// Falls back to the current folder, so without MERROWIN_SOURCE_DIR the tests find
// scripts/sign-release only when run from the source root.
std::string source_dir() {
  const char* dir = std::getenv("MERROWIN_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// `python3 -m http.server` on a free loopback port.
class FeedServer {
 public:
  // Blocks until the server has printed its first line, because the port is known only from there:
  // port 0 asks the system for a free one. If no line comes, or it holds no " port ", port_ stays
  // 0, which SetUp treats as a failed start.
  explicit FeedServer(const std::string& folder) {
    const char* python =
        g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/python3" : "python3";
    // The -u switch turns off Python's output buffering. Into a pipe the address line would
    // otherwise sit in the buffer while the server runs, and the read below would wait for it
    // forever.
    process_ =
        g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, python, "-u", "-m", "http.server",
                         "0", "--bind", "127.0.0.1", "--directory", folder.c_str(), nullptr);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    std::string text = line != nullptr ? line : "";
    g_free(line);
    g_object_unref(out);
    auto at = text.find(" port ");
    // " port " is six characters long, so in the sample line the text from at + 6 is "41234
    // (http...", and stoi stops at the space and gives 41234.
    if (at != std::string::npos) port_ = std::stoi(text.substr(at + 6));
  }
  // The wait after the forced exit reaps the process, so the server is really gone before the
  // fixture goes on to drop its folder.
  ~FeedServer() {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int port() const { return port_; }

 private:
  GSubprocess* process_ = nullptr;
  int port_ = 0;
};

// Each test gets its own temporary root with two key pairs, an installed app of version 1.9.0, and
// a feed folder served over HTTP. A test fills the feed with publish, points a plugin at it with
// updater, sends it calls, and then looks at install_dir_ to see whether the app was replaced or
// left alone.
class UpdaterFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    key_ = testing::make_key_pair(root_, "release");
    // A valid key that signs nothing in the feed. A plugin given its public half must refuse
    // packages signed with key_.
    other_key_ = testing::make_key_pair(root_, "other");
    testing::use_app_folders(host_, root_ + "/home");
    // The running version that feed versions are compared with. It matches the text of the
    // installed files below, so a changed file shows that an install took place.
    host_.version_ = "1.9.0";

    install_dir_ = root_ + "/opt/merrowin";
    ASSERT_TRUE(fs::make_directories(install_dir_).ok());
    spit(install_dir_ + "/ravomerrowin", "#!/bin/sh\necho 1.9.0\n");
    ::chmod((install_dir_ + "/ravomerrowin").c_str(), 0755);
    // This marker is what makes the folder replaceable: with it removed, the install is refused,
    // as RefusesToReplaceAFolderThatIsNotAnUpdatableApp shows.
    spit(install_dir_ + "/.merrowin-app", "1.9.0\n");

    feed_dir_ = root_ + "/feed";
    ASSERT_TRUE(fs::make_directories(feed_dir_).ok());
    server_ = std::make_unique<FeedServer>(feed_dir_);
    ASSERT_GT(server_->port(), 0);
  }

  // Builds a release folder and signs it into the feed with scripts/sign-release.
  void publish(const std::string& version, const testing::KeyPair& key) {
    std::string app = root_ + "/build-" + version;
    ASSERT_TRUE(fs::make_directories(app).ok());
    spit(app + "/ravomerrowin", "#!/bin/sh\necho " + version + "\n");
    // The installed app has no such file. Its presence in install_dir_ therefore proves that a
    // published package was put there, which expect_old_app_untouched relies on.
    spit(app + "/merrowin-wake-helper", "helper " + version + "\n");
    ::chmod((app + "/ravomerrowin").c_str(), 0755);
    std::vector<std::string> command = {source_dir() + "/scripts/sign-release", app, version,
                                        key.secret_file, server_->base(), feed_dir_};
    // The system's Python for the script's manifest step, as for the server: a
    // version manager's python3 shim runs a dozen shells per call, which takes
    // many seconds on a busy machine.
    if (g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE)) {
      const char* path = std::getenv("PATH");
      // Running the script through env changes PATH for this one command and leaves the test
      // process's own environment as it was.
      command.insert(command.begin(), {"env", std::string("PATH=/usr/bin:") + (path != nullptr ? path : "")});
    }
    ASSERT_EQ(testing::run_quietly(command), 0);
  }

  // Fills in the host's settings before init and returns a new plugin each time, so nothing that
  // an earlier plugin remembered, such as a finished download, reaches the next case.
  PluginPtr updater(const std::string& pubkey_file) {
    host_.config_["updater"] = {{"endpoints", {server_->base() + "/latest.json"}},
                                {"pubkey", slurp(pubkey_file)},
                                {"dialog", false}};
    auto plugin = make_updater_plugin(UpdaterOptions{install_dir_});
    plugin->init(host_);
    return plugin;
  }

  // Has to give the same name as the signing script, since tests read the signed package and write
  // spoiled copies through this path.
  std::string package_path(const std::string& version) {
    return fmt::format("{}/ravomerrowin-{}-{}.tar.gz", feed_dir_, version,
                       updater::update_target());
  }

  void expect_old_app_untouched() {
    EXPECT_EQ(slurp(install_dir_ + "/ravomerrowin"), "#!/bin/sh\necho 1.9.0\n");
    EXPECT_FALSE(g_file_test((install_dir_ + "/merrowin-wake-helper").c_str(), G_FILE_TEST_EXISTS));
  }

  // Members are destroyed in reverse order, so server_, declared last, stops its process while the
  // folder it serves is still held by tmp_.
  testing::TempFolder tmp_;
  std::string root_, install_dir_, feed_dir_;
  testing::KeyPair key_, other_key_;
  testing::TestHost host_;
  std::unique_ptr<FeedServer> server_;
};

// The whole path with one plugin: the check finds 1.9.1 against the running 1.9.0, and
// download_and_install then replaces the app folder.
TEST_F(UpdaterFeedTest, ChecksDownloadsVerifiesAndSwapsTheAppFolder) {
  publish("1.9.1", key_);
  auto plugin = updater(key_.public_file);
  auto check = call_plugin(*plugin, "check");
  ASSERT_TRUE(check.ok) << check.body;
  EXPECT_EQ(check.json()["version"], "1.9.1");
  EXPECT_EQ(check.json()["current_version"], "1.9.0");

  auto install = call_plugin(*plugin, "download_and_install");
  ASSERT_TRUE(install.ok) << install.body;
  // The page must get exactly one answer per call, even though the work behind this one has
  // several stages.
  EXPECT_EQ(install.settle_count, 1);
  EXPECT_EQ(slurp(install_dir_ + "/ravomerrowin"), "#!/bin/sh\necho 1.9.1\n");
  EXPECT_EQ(slurp(install_dir_ + "/merrowin-wake-helper"), "helper 1.9.1\n");
  // publish puts no marker into the build folder, so the new one comes from the signing or the
  // install step. Without it the next update would be refused.
  EXPECT_EQ(slurp(install_dir_ + "/.merrowin-app"), "1.9.1\n");
  struct stat info;
  ASSERT_EQ(::stat((install_dir_ + "/ravomerrowin").c_str(), &info), 0);
  // The owner's execute bit has to survive packing and unpacking, or the updated app could not be
  // started.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // Nothing is left beside the app folder: no staging folder, no old copy.
  GDir* dir = g_dir_open((root_ + "/opt").c_str(), 0, nullptr);
  int entries = 0;
  while (g_dir_read_name(dir)) ++entries;
  g_dir_close(dir);
  EXPECT_EQ(entries, 1);
}

// Version 1.10.0 also tests the comparison: as text it sorts before 1.9.0, so it counts as an
// update only if the parts are compared as numbers, 10 against 9.
TEST_F(UpdaterFeedTest, SeparateDownloadThenInstall) {
  publish("1.10.0", key_);
  auto plugin = updater(key_.public_file);
  // Nothing has been downloaded yet, so there is nothing to install and the call must fail. The
  // same call succeeds below once download has run.
  EXPECT_FALSE(call_plugin(*plugin, "install").ok);
  auto download = call_plugin(*plugin, "download");
  ASSERT_TRUE(download.ok) << download.body;
  expect_old_app_untouched();
  auto install = call_plugin(*plugin, "install");
  ASSERT_TRUE(install.ok) << install.body;
  EXPECT_EQ(slurp(install_dir_ + "/ravomerrowin"), "#!/bin/sh\necho 1.10.0\n");
}

TEST_F(UpdaterFeedTest, RefusesBadPackagesAndLeavesTheAppAlone) {
  // Signed once, then spoiled a fresh copy per case: signing runs a handful
  // of programs, which a busy machine makes slow.
  publish("1.8.0", key_);
  // Has to be read now, because the next publish writes its own latest.json over this one.
  const auto older_manifest = Json::parse(slurp(feed_dir_ + "/latest.json"));
  publish("1.9.1", key_);
  const std::string manifest_text = slurp(feed_dir_ + "/latest.json");
  const std::string package = slurp(package_path("1.9.1"));
  struct Case {
    const char* what;
    // Runs after the loop has put the good feed back, so each case describes only its own damage.
    // error_part must then occur in the answer, which proves that the install failed for the
    // intended reason and not for some other one.
    std::function<void()> spoil;
    bool wrong_key;
    const char* error_part;
  };
  const Case cases[] = {
      {"tampered package",
       [&] {
         // Flips a single bit in the middle and keeps the length, so the size gives nothing away
         // and only the signature check can notice.
         std::string bytes = package;
         bytes[bytes.size() / 2] ^= 0x20;
         spit(package_path("1.9.1"), bytes);
       },
       false, "does not match its signature"},
      {"wrong key", [] {}, true, "different key"},
      {"unsigned",
       [&] {
         auto manifest = Json::parse(manifest_text);
         // Changes the entry of every platform, so the test does not depend on which one this
         // machine picks.
         for (auto& [target, entry] : manifest["platforms"].items()) entry["signature"] = "";
         spit(feed_dir_ + "/latest.json", manifest.dump());
       },
       false, "is not signed"},
      {"older package under a newer version number",
       [&] {
         // The signature here is genuine and made with the right key, but for 1.8.0. Only the
         // version number in the manifest is raised to 1.9.1, so the refusal shows that the
         // signature is tied to its version and an old release cannot pass as a new one.
         auto manifest = older_manifest;
         manifest["version"] = "1.9.1";
         spit(feed_dir_ + "/latest.json", manifest.dump());
       },
       false, "signature is for version 1.8.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are restored because a case spoils either one. Otherwise the tampered package of
    // the first case would still be there in the second, which would then fail for the wrong
    // reason.
    spit(feed_dir_ + "/latest.json", manifest_text);
    spit(package_path("1.9.1"), package);
    c.spoil();
    auto plugin = updater(c.wrong_key ? other_key_.public_file : key_.public_file);
    auto install = call_plugin(*plugin, "download_and_install");
    EXPECT_FALSE(install.ok);
    EXPECT_NE(install.body.find(c.error_part), std::string::npos) << install.body;
    expect_old_app_untouched();
    // A refused download must not stay in the cache folder either, where a later install might
    // pick it up.
    EXPECT_FALSE(g_file_test((host_.paths_.cache_dir + "/updates/ravomerrowin-1.9.1-" +
                              std::string(updater::update_target()) + ".tar.gz")
                                 .c_str(),
                             G_FILE_TEST_EXISTS));
  }
}

// Tests the limit from both sides with the same package. If it were 500 bytes long, a cap of 499
// would refuse it and a cap of 500 would let it through. The plugins are made by hand because the
// updater helper passes no cap.
TEST_F(UpdaterFeedTest, APackageOverTheSizeCapIsRefusedUnread) {
  publish("1.9.1", key_);
  const uint64_t size = slurp(package_path("1.9.1")).size();
  host_.config_["updater"] = {{"endpoints", {server_->base() + "/latest.json"}},
                              {"pubkey", slurp(key_.public_file)}};
  auto plugin = make_updater_plugin(UpdaterOptions{install_dir_, size - 1});
  plugin->init(host_);
  auto install = call_plugin(*plugin, "download_and_install");
  EXPECT_FALSE(install.ok);
  EXPECT_NE(install.body.find(fmt::format("larger than the {} bytes allowed", size - 1)),
            std::string::npos)
      << install.body;
  expect_old_app_untouched();
  // At the cap exactly it goes through.
  auto fits = make_updater_plugin(UpdaterOptions{install_dir_, size});
  fits->init(host_);
  auto installed = call_plugin(*fits, "download_and_install");
  ASSERT_TRUE(installed.ok) << installed.body;
  EXPECT_EQ(slurp(install_dir_ + "/ravomerrowin"), "#!/bin/sh\necho 1.9.1\n");
}

// Calls install_package directly with archive bytes, without feed, manifest or signature, to test
// the unpacking rules by themselves.
TEST(UpdateInstall, UnpacksWithoutSpecialBitsAndRefusesFifos) {
  testing::TempFolder tmp;
  const std::string root = tmp.path();
  // Writes the folder's own name into the marker, so the marker in the installed folder later
  // tells which package was installed last. The program gets mode 04755, which includes the
  // set-user-id bit.
  auto app_folder = [&](const std::string& name) {
    const std::string folder = root + "/" + name;
    EXPECT_TRUE(fs::make_directories(folder).ok());
    spit(folder + "/ravomerrowin", "#!/bin/sh\n");
    spit(folder + "/.merrowin-app", name + "\n");
    ::chmod((folder + "/ravomerrowin").c_str(), 04755);
    return folder;
  };
  // Packs "." from inside the folder, so the entries have no leading folder name. The archive is
  // written beside the folder, not in it, so tar does not meet its own output.
  auto archive_of = [&](const std::string& folder) {
    EXPECT_EQ(testing::run_quietly({"tar", "--create", "--gzip", "--file", folder + ".tar.gz",
                                    "--directory", folder, "."}),
              0);
    return slurp(folder + ".tar.gz");
  };
  // The installed copy gets plain 0755 in place of the mode app_folder set, like a normally
  // installed app.
  const std::string installed = app_folder("installed");
  ::chmod((installed + "/ravomerrowin").c_str(), 0755);

  // A set-id bit in the package is not kept.
  const std::string setid = app_folder("setid");
  ASSERT_TRUE(updater::install_package(archive_of(setid), installed).ok());
  struct stat info;
  ASSERT_EQ(::stat((installed + "/ravomerrowin").c_str(), &info), 0);
  // The mask 07777 keeps the set-id and sticky bits along with the permissions, so 04755 surviving
  // from the package would be seen here.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(slurp(installed + "/.merrowin-app"), "setid\n");

  // A fifo in the package refuses the whole package.
  const std::string fifo = app_folder("fifo");
  ASSERT_EQ(::mkfifo((fifo + "/pipe").c_str(), 0644), 0);
  auto refused = updater::install_package(archive_of(fifo), installed);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("fifo"), std::string::npos) << refused.error();
  // The marker still names the package installed before, so the refusal came before anything in
  // the app folder was changed.
  EXPECT_EQ(slurp(installed + "/.merrowin-app"), "setid\n");
  EXPECT_FALSE(g_file_test((installed + "/pipe").c_str(), G_FILE_TEST_EXISTS));
}

// By semantic versioning 1.9.0-rc.1 comes before 1.9.0, so a pre-release of the running version is
// no update either. For check, finding nothing is a success with the body null; for
// download_and_install it is an error.
TEST_F(UpdaterFeedTest, OlderOrSameVersionIsNoUpdate) {
  for (const char* version : {"1.8.0", "1.9.0", "1.9.0-rc.1"}) {
    SCOPED_TRACE(version);
    publish(version, key_);
    auto plugin = updater(key_.public_file);
    auto check = call_plugin(*plugin, "check");
    ASSERT_TRUE(check.ok) << check.body;
    EXPECT_EQ(check.body, "null");
    auto install = call_plugin(*plugin, "download_and_install");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.body, "no update is available");
    expect_old_app_untouched();
  }
}

TEST_F(UpdaterFeedTest, RefusesWithoutKeyOrOverPlainHttp) {
  publish("1.9.1", key_);
  host_.config_["updater"] = {{"endpoints", {server_->base() + "/latest.json"}}, {"pubkey", ""}};
  auto no_key = make_updater_plugin(UpdaterOptions{install_dir_});
  no_key->init(host_);
  auto check = call_plugin(*no_key, "check");
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.body.find("no update public key"), std::string::npos) << check.body;

  // The host name only begins with 127.0.0.1. The other tests use plain http to the real loopback
  // address and succeed, so this one shows that the exception goes by the whole host and not by
  // how it starts.
  host_.config_["updater"] = {
      {"endpoints", {fmt::format("http://127.0.0.1.nip.io:{}/latest.json", server_->port())}},
      {"pubkey", slurp(key_.public_file)}};
  auto plain = make_updater_plugin(UpdaterOptions{install_dir_});
  plain->init(host_);
  auto refused = call_plugin(*plain, "check");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("only over https"), std::string::npos) << refused.body;
}

// The package and its signature are good here. The refusal comes only from the missing marker,
// which keeps the updater from replacing a folder that it did not lay out.
TEST_F(UpdaterFeedTest, RefusesToReplaceAFolderThatIsNotAnUpdatableApp) {
  publish("1.9.1", key_);
  ::unlink((install_dir_ + "/.merrowin-app").c_str());
  auto plugin = updater(key_.public_file);
  auto install = call_plugin(*plugin, "download_and_install");
  EXPECT_FALSE(install.ok);
  EXPECT_NE(install.body.find("not installed from an update package"), std::string::npos)
      << install.body;
  EXPECT_EQ(slurp(install_dir_ + "/ravomerrowin"), "#!/bin/sh\necho 1.9.0\n");
}

}  // namespace
}  // namespace merrowin::framework::plugins
