/*
 * Decides whether a path given by a page may be used, and turns it into an absolute one.
 * resolve_in_scope drives the rest: it joins the path to its base folder, normalizes the text,
 * finds the real location behind links, and compares both forms with the scope's folders, which
 * are prepared the same way. The helpers keep no state, and the answer reflects the disk at the
 * time of the call. Callers get the normalized path back, not the link-free one.
 */
#include "framework/plugins/fs/fs_scope.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace merrowin::framework::plugins::fs {
namespace {

// Empty pieces are dropped, so "//a/b/" gives "a" and "b".
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins only the first count parts; a count of 0 gives "/".
std::string join_components(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::string> base_dir_path(const AppPaths& paths, std::string_view base_dir) {
  if (base_dir == "app_config") return paths.config_dir;
  if (base_dir == "app_data") return paths.data_dir;
  if (base_dir == "app_local_data") return paths.local_data_dir;
  if (base_dir == "app_cache") return paths.cache_dir;
  if (base_dir == "app_log") return paths.log_dir;
  return fail("unknown base_dir \"{}\"", base_dir);
}

Result<std::string> normalize_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("path \"{}\" is not absolute", path);
  // System calls stop at a NUL, so the path used would be shorter than the one checked.
  if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL character");
  std::vector<std::string> kept;
  for (auto& part : split_components(path)) {
    if (part == ".") continue;
    // Behind a symbolic link, ".." leads to the parent of the link's target, so it cannot be
    // worked out from the text alone.
    if (part == "..") return fail("path \"{}\" may not contain \"..\"", path);
    kept.push_back(std::move(part));
  }
  return join_components(kept, kept.size());
}

Result<std::string> real_location(const std::string& absolute_path) {
  auto parts = split_components(absolute_path);
  // Tries the whole path first, then drops one part at a time down to "/". If only "/a" exists,
  // "/a/b/c" fails twice, then "/a" is resolved and "/b/c" is added back.
  for (size_t count = parts.size() + 1; count-- > 0;) {
    std::string prefix = join_components(parts, count);
    char resolved[PATH_MAX];
    if (::realpath(prefix.c_str(), resolved) != nullptr) {
      std::string out = resolved;
      for (size_t i = count; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
      return out;
    }
    int error = errno;
    // Only a missing entry justifies trying a shorter prefix; any other error, such as denied
    // access, ends the search.
    if (error != ENOENT) return fail("cannot resolve \"{}\": {}", prefix, std::strerror(error));
    // A link whose target is missing could later be pointed anywhere: refuse it.
    struct stat info;
    if (::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return fail("path \"{}\" goes through a broken symbolic link", absolute_path);
    }
  }
  return fail("cannot resolve \"{}\"", absolute_path);
}

// Compares text, so both sides must be normalized. The folder itself counts as inside, and the
// slash test keeps "/data/apple" out of "/data/app".
bool is_inside(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

Result<std::string> resolve_in_scope(const CapabilityScopes& scopes, const AppPaths& paths,
                                     std::string_view path,
                                     const std::optional<std::string>& base_dir, Access access) {
  std::string absolute;
  if (base_dir) {
    if (!path.empty() && path.front() == '/') {
      return fail("path \"{}\" must be relative when base_dir is given", path);
    }
    std::string base = MW_TRY(base_dir_path(paths, *base_dir));
    absolute = path.empty() ? base : base + "/" + std::string(path);
  } else {
    absolute = std::string(path);
  }
  std::string normal = MW_TRY(normalize_absolute(absolute));
  std::string real = MW_TRY(real_location(normal));

  const auto& folders = access == Access::read ? scopes.fs_read_dirs : scopes.fs_write_dirs;
  for (const auto& folder : folders) {
    auto normal_folder = normalize_absolute(folder);
    // A scope folder that is not a usable absolute path is skipped, and the remaining ones still
    // count.
    if (!normal_folder.ok() || !is_inside(normal, normal_folder.value())) continue;
    auto real_folder = real_location(normal_folder.value());
    // Both forms must lie in the same scope folder; a link inside it that leads elsewhere fails
    // here.
    if (real_folder.ok() && is_inside(real, real_folder.value())) return normal;
  }
  return fail("path \"{}\" is outside the folders this app may {}", path,
              access == Access::read ? "read" : "write");
}

}  // namespace merrowin::framework::plugins::fs
