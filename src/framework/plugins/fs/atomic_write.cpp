/*
 * Replaces a file in one step, so that a reader finds either the old contents or the new ones, not
 * a mix. The contents go to a hidden temporary file in the target's own folder, are synced, and
 * are then renamed over the target. make_directories creates a missing chain of folders; writing
 * does not call it, so the folder must exist beforehand.
 */
#include "framework/plugins/fs/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace merrowin::framework::plugins::fs {
namespace {

constexpr size_t kTempNameStart = 64;

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so the result is never empty.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the last
// 6 and the loop goes on. An interrupted call is tried again.
Result<void> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write failed: {}", std::strerror(errno));
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::string& path, std::string_view contents,
                                   mode_t mode) {
  std::string folder = parent_of(path);
  // The temporary name carries only the start of the file's name: with the
  // whole name, prefix and suffix would pass the 255-byte limit of a name
  // for a file whose own name is legal.
  std::string temp_template = folder + "/." + name_of(path).substr(0, kTempNameStart) + ".tmp-XXXXXX";
  std::vector<char> temp(temp_template.begin(), temp_template.end());
  temp.push_back('\0');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot write \"{}\": {}", path, std::strerror(errno));

  // Callers build the error before this runs, so close and unlink cannot change the errno it
  // reports.
  auto cleanup_fail = [&](Error error) -> Result<void> {
    ::close(fd);
    ::unlink(temp.data());
    return error;
  };
  // mkostemp opens the file to its owner only; fchmod then sets the wanted mode exactly, whatever
  // the umask.
  if (::fchmod(fd, mode) != 0) {
    return cleanup_fail(fail("cannot write \"{}\": {}", path, std::strerror(errno)));
  }
  if (auto written = write_all(fd, contents); !written.ok()) {
    return cleanup_fail(fail("cannot write \"{}\": {}", path, written.error()));
  }
  if (::fsync(fd) != 0) {
    return cleanup_fail(fail("cannot write \"{}\": {}", path, std::strerror(errno)));
  }
  ::close(fd);
  if (::rename(temp.data(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int error = errno;
    ::unlink(temp.data());
    return fail("cannot write \"{}\": {}", path, std::strerror(error));
  }
  // The rename is durable only once the folder itself is on disk.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<void> make_directories(const std::string& path, mode_t mode) {
  if (path.empty() || path == "/") return {};
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail("\"{}\" exists and is not a folder", path);
  }
  // Parents come first: for "/a/b/c" with only "/a" present, the recursion stops at "/a", then
  // makes "/a/b" and "/a/b/c".
  MW_TRY_VOID(make_directories(parent_of(path), mode));
  // EEXIST counts as success, since someone else may create the folder between the stat and this
  // call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fail("cannot create folder \"{}\": {}", path, std::strerror(errno));
  }
  return {};
}

}  // namespace merrowin::framework::plugins::fs
