// The file-system plugin: reads, folder creation, text writes and renames inside the
// application's own folders. Disk work runs on a background queue so a slow
// disk never stalls the UI thread.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "framework/plugins/fs/atomic_write.h"
#include "framework/plugins/fs/fs_scope.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"
#include "framework/plugins/support/work_queue.h"

namespace merrowin::framework::plugins {
namespace {

using fs::Access;

// Reads the raw bytes and returns them in one string, so the file is held in memory in full. A
// file that cannot be opened gives an error with the system's reason.
Result<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read \"{}\": {}", path, std::strerror(errno));
  std::ostringstream buffer;
  // An empty file inserts no characters, which sets the fail bit on buffer and not on in, so the
  // result is an empty string and not an error.
  buffer << in.rdbuf();
  if (in.bad()) return fail("cannot read \"{}\"", path);
  return buffer.str();
}

// Entries come in the order readdir gives them, unsorted. The unique_ptr closes the folder on
// every way out.
Result<Json> list_folder(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return fail("cannot read folder \"{}\": {}", path, std::strerror(errno));
  Json entries = Json::array();
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat link_info {};
    struct stat target_info {};
    std::string full = path + "/" + name;
    // lstat looks at the entry itself and stat at what it leads to. A link to a folder is thus
    // both is_symlink and is_directory, while a link with a missing target has only is_symlink
    // set.
    bool is_link = ::lstat(full.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
    bool has_target = ::stat(full.c_str(), &target_info) == 0;
    entries.push_back({{"name", name},
                       {"is_directory", has_target && S_ISDIR(target_info.st_mode)},
                       {"is_file", has_target && S_ISREG(target_info.st_mode)},
                       {"is_symlink", is_link}});
  }
  return entries;
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  void init(PluginHost& host) override {
    scopes_ = host.scopes();
    paths_ = host.paths();
  }

  void handle(PluginCall call) override {
    // The call moves into the job because handle returns before the work is done. run produces a
    // value or an error, and answer sends it as the reply from the queue.
    queue_.post([this, call = std::move(call)] { answer(call, run(call)); });
  }

 private:
  // Turns the call's "path" and optional "base_dir" into a path that passed the scope check. An
  // operation must take its path from here before it touches the disk, with the access that fits
  // what it does.
  Result<std::string> target(const PluginCall& call, Access access) {
    std::string path = MW_TRY(string_arg(call.args, "path"));
    auto base_dir = MW_TRY(optional_string_arg(call.args, "base_dir"));
    return fs::resolve_in_scope(scopes_, paths_, path, base_dir, access);
  }

  // Picks the operation by name. A failed MW_TRY leaves at once with its error, so later steps can
  // count on the earlier ones; operations with nothing to report return a JSON null.
  Result<Json> run(const PluginCall& call) {
    const std::string& op = call.operation;
    if (op == "exists") {
      std::string path = MW_TRY(target(call, Access::read));
      struct stat info;
      // A failing stat answers false and is no error, but a path outside the scope has already
      // been refused by target.
      return Json(::stat(path.c_str(), &info) == 0);
    }
    if (op == "mkdir") {
      // Making a folder writes to the disk: the write scope decides.
      std::string path = MW_TRY(target(call, Access::write));
      // Without recursive, plain mkdir reports an error when the parent is missing or the folder
      // already exists.
      bool recursive = MW_TRY(bool_arg(call.args, "recursive", false));
      if (recursive) {
        MW_TRY_VOID(fs::make_directories(path));
      } else if (::mkdir(path.c_str(), 0755) != 0) {
        return fail("cannot create folder \"{}\": {}", path, std::strerror(errno));
      }
      return Json(nullptr);
    }
    if (op == "read_dir") {
      std::string path = MW_TRY(target(call, Access::read));
      return list_folder(path);
    }
    if (op == "read_file") {
      std::string path = MW_TRY(target(call, Access::read));
      std::string bytes = MW_TRY(read_whole_file(path));
      Json out = Json::array();
      // The unsigned type keeps bytes in 0 to 255: 0xFF becomes 255, where a signed char would
      // give -1.
      for (unsigned char byte : bytes) out.push_back(byte);
      return out;
    }
    if (op == "read_text_file") {
      std::string path = MW_TRY(target(call, Access::read));
      return Json(MW_TRY(read_whole_file(path)));
    }
    if (op == "write_text_file") {
      std::string path = MW_TRY(target(call, Access::write));
      std::string contents = MW_TRY(string_arg(call.args, "contents"));
      bool append = MW_TRY(bool_arg(call.args, "append", false));
      if (append) {
        struct stat info;
        // Appending rewrites the file: the old text is put in front, so "ab" plus "c" writes "abc"
        // through the same atomic replacement. If stat fails, as for a missing file, the new text
        // is written alone.
        if (::stat(path.c_str(), &info) == 0) contents = MW_TRY(read_whole_file(path)) + contents;
      }
      // The app's folders do not exist before the first write; the pages never create them.
      MW_TRY_VOID(fs::make_directories(path.substr(0, path.rfind('/'))));
      MW_TRY_VOID(fs::write_file_atomically(path, contents));
      return Json(nullptr);
    }
    if (op == "stat") {
      std::string path = MW_TRY(target(call, Access::read));
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) {
        return fail("cannot read \"{}\": {}", path, std::strerror(errno));
      }
      // Seconds are widened to 64 bits before the multiplication so it cannot overflow a narrower
      // time type. 5 s and 250000000 ns give 5250.
      return Json{{"size", static_cast<std::int64_t>(info.st_size)},
                  {"is_file", S_ISREG(info.st_mode)},
                  {"is_directory", S_ISDIR(info.st_mode)},
                  {"modified_ms", static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                                      info.st_mtim.tv_nsec / 1000000}};
    }
    if (op == "rename") {
      // Within the scope on both ends; an existing target is never replaced, so setting a
      // file aside cannot overwrite an earlier one.
      std::string from = MW_TRY(target(call, Access::write));
      // target reads only "path", so the new name is resolved by hand, with the same base_dir and
      // also against the write scope.
      std::string to_arg = MW_TRY(string_arg(call.args, "new_path"));
      auto base_dir = MW_TRY(optional_string_arg(call.args, "base_dir"));
      std::string to =
          MW_TRY(fs::resolve_in_scope(scopes_, paths_, to_arg, base_dir, Access::write));
      // link fails when the new name exists, whereas rename would replace it. It also fails for
      // folders and across file systems, so those renames end in an error.
      if (::link(from.c_str(), to.c_str()) != 0) {
        return fail("cannot rename \"{}\": {}", from, std::strerror(errno));
      }
      // Until this succeeds the file has both names. If it fails, the new name is taken away again
      // so that only the old one stays.
      if (::unlink(from.c_str()) != 0) {
        // Saved first, because the next unlink may change errno.
        int error = errno;
        ::unlink(to.c_str());
        return fail("cannot rename \"{}\": {}", from, std::strerror(error));
      }
      return Json(nullptr);
    }
    return fail("fs.{} is not supported", op);
  }

  CapabilityScopes scopes_;
  AppPaths paths_;
  // Declared last and so destroyed first, before scopes_ and paths_, which the queued jobs read.
  WorkQueue queue_{"mw-fs"};
};

}  // namespace

PluginPtr make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace merrowin::framework::plugins
