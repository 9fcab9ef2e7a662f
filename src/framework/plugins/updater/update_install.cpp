/*
 * Replaces an installed app folder with the contents of a gzipped tar archive. install_package
 * checks for the marker file, unpacks into a new folder beside the installed one, vets what came
 * out, swaps the two folders and deletes the old one. The installed folder is not changed before
 * the swap, and a failure after the staging folder exists removes that folder again. All of it
 * blocks the caller, including the wait for tar.
 */
#include "framework/plugins/updater/update_install.h"

#include <fcntl.h>
#include <ftw.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace merrowin::framework::plugins::updater {
namespace {

// lstat looks at the entry itself, so a symbolic link fails here even when it leads to a regular
// file.
bool is_file(const std::string& path, bool executable) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return !executable || (info.st_mode & S_IXUSR) != 0;
}

Result<void> unpack(std::string_view archive, const std::string& into) {
  // GNU tar refuses member names that climb out with ".." and strips leading slashes.
  GError* error = nullptr;
  GSubprocess* tar =
      g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                     G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                     G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error, "tar", "--extract", "--gzip", "--no-same-owner", "--no-same-permissions", "--file",
      "-", "--directory", into.c_str(), nullptr);
  if (tar == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return fail("cannot unpack the update: {}", message);
  }
  // The bytes are not copied, so `archive` has to stay valid until the blocking communicate call
  // below has returned.
  GBytes* input = g_bytes_new_static(archive.data(), archive.size());
  GBytes* errors = nullptr;
  bool talked = g_subprocess_communicate(tar, input, nullptr, nullptr, &errors, &error);
  g_bytes_unref(input);
  std::string detail;
  if (errors != nullptr) {
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(errors, &size));
    detail.assign(text != nullptr ? text : "", size);
    g_bytes_unref(errors);
  }
  // When the exchange with tar itself fails, GLib's message replaces whatever tar wrote to its
  // error output.
  if (!talked) {
    detail = error->message;
    g_error_free(error);
  }
  bool succeeded = talked && g_subprocess_get_successful(tar);
  g_object_unref(tar);
  if (!succeeded) return fail("cannot unpack the update: {}", detail);
  return {};
}

// What was unpacked may hold only folders, files and links: a device node or a
// fifo is refused, and no entry keeps a set-id or sticky bit, whoever unpacks.
Result<void> check_unpacked(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
      return fail("cannot check the update: {}", std::strerror(errno));
    // Makes the path relative for the message: folder "/opt/a" and path "/opt/a/bin/x" give
    // "bin/x".
    const std::string name = path.substr(folder.size() + 1);
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
      return fail("the update package holds a device node: {}", name);
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
      return fail("the update package holds a fifo or socket: {}", name);
    // Links must be skipped before the chmod, which follows them and would change the target,
    // possibly outside this folder.
    if (S_ISLNK(info.st_mode)) continue;
    if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 &&
        ::chmod(path.c_str(), info.st_mode & 0777) != 0) {
      return fail("cannot check the update: {}", std::strerror(errno));
    }
  }
  if (ec) return fail("cannot check the update: {}", ec.message());
  return {};
}

}  // namespace

std::string running_app_folder() {
  char buffer[PATH_MAX];
  // readlink adds no closing NUL, so the string is built from the returned length. On failure the
  // result is empty, which install_package refuses.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// FTW_DEPTH visits the contents before their folder, since a folder must be empty to be removed.
// FTW_PHYS keeps the walk from following links, so only the link goes and not its target.
void remove_tree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

Result<void> install_package(std::string_view archive, const std::string& install_dir) {
  if (install_dir.empty() || !is_file(install_dir + "/" + kAppMarkerFile, false)) {
    return fail(
        "this copy of Merrowin was not installed from an update package; update it the way it "
        "was installed");
  }
  // The staging folder is a sibling, "/opt/app.update-XXXXXX" for "/opt/app", because a rename
  // works only within one file system.
  std::string staging_template = install_dir + ".update-XXXXXX";
  std::vector<char> staging(staging_template.begin(), staging_template.end());
  staging.push_back('\0');
  // mkdtemp fills in the X characters in place, so it needs a writable buffer ending in NUL. It
  // creates the folder with mode 0700; the chmod below opens it to other users, as it is to become
  // the app folder.
  if (::mkdtemp(staging.data()) == nullptr) {
    return fail("cannot prepare the update next to \"{}\": {}", install_dir, std::strerror(errno));
  }
  std::string staged = staging.data();
  ::chmod(staged.c_str(), 0755);

  auto give_up = [&](Error error) -> Result<void> {
    remove_tree(staged);
    return error;
  };
  if (auto unpacked = unpack(archive, staged); !unpacked.ok()) {
    return give_up(std::move(unpacked).take_error());
  }
  if (auto checked = check_unpacked(staged); !checked.ok())
    return give_up(std::move(checked).take_error());
  if (!is_file(staged + "/" + kAppMarkerFile, false) ||
      !is_file(staged + "/" + kAppExecutable, true)) {
    return give_up(fail("the update package does not hold a Merrowin app folder"));
  }
  // One rename swaps the folders: there is no moment without an app folder.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // The error text is built before give_up runs, so the file removals there cannot change errno
    // first.
    return give_up(fail("cannot put the update in place: {}", std::strerror(errno)));
  }
  // After the exchange the staging name refers to the old app folder, so this must not run before
  // the swap has succeeded.
  remove_tree(staged);  // now the previous version
  return {};
}

}  // namespace merrowin::framework::plugins::updater
