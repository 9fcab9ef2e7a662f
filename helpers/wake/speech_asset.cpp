/*
 * Copies a speech model into the user's data folder so that a reader finds either a whole asset or
 * none. An installation lists the source files, copies them into a partial folder, writes the
 * manifest last and renames the folder into place. Each file is synced before the next step relies
 * on it, and the first failure is carried back to the installer, which removes the partial folder.
 * Progress counts model bytes as they are written, through atomics that another thread may read
 * meanwhile.
 */
#include "speech_asset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace merrowin::wake {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAssetPath = "merrowin/speech-model/en-US";
constexpr const char* kManifestName = "manifest";
constexpr const char* kManifestHeading = "merrowin speech model 1\n";
constexpr const char* kAcousticModel = "en-us";
constexpr const char* kDictionary = "cmudict-en-us.dict";
// The finished folder is called "en-US", without this prefix, so clearing leftovers cannot match
// it. Being beside the target also keeps the final rename within one parent folder.
constexpr const char* kPartialPrefix = ".en-US.partial-";
constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr const char* kPosixDomain = "posix";

ErrorInfo posix_error(int code, const std::string& what) {
  return ErrorInfo{kPosixDomain, code, what};
}

ErrorInfo filesystem_error(const std::error_code& error, const std::string& what) {
  return posix_error(error.value(), what + ": " + error.message());
}

// The path is relative, such as "en-us/mdef", because it is joined both to the source folder and
// to the partial one.
struct SourceFile {
  fs::path relative;
  std::uint64_t size;
};

// The files the recogniser reads, or nothing when the model is incomplete.
std::optional<std::vector<SourceFile>> model_files(const fs::path& source) {
  std::error_code error;
  // The definition file and the dictionary are checked first, so an incomplete source is turned
  // down before anything is listed or copied.
  if (access((source / kAcousticModel / "mdef").c_str(), R_OK) != 0 ||
      access((source / kDictionary).c_str(), R_OK) != 0) {
    return std::nullopt;
  }
  std::vector<SourceFile> files;
  // This does not descend: the acoustic model is taken to be a flat folder, and subfolders in it
  // are skipped.
  for (const auto& entry : fs::directory_iterator(source / kAcousticModel, error)) {
    if (!entry.is_regular_file(error)) continue;
    files.push_back({fs::path(kAcousticModel) / entry.path().filename(), entry.file_size(error)});
  }
  if (error) return std::nullopt;
  files.push_back({kDictionary, fs::file_size(source / kDictionary, error)});
  if (error) return std::nullopt;
  return files;
}

// Loops because a write may take less than it was given. With 10 bytes and a first write of 6,
// data moves on by 6, progress gains 6 and the next call offers the remaining 4. A null progress
// means the bytes are not counted.
std::optional<ErrorInfo> write_all(const FileWrite& write, int fd, const char* data,
                                   std::size_t size, AssetCopyProgress* progress) {
  while (size > 0) {
    const long written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it; retrying could loop forever.
    if (written <= 0) return posix_error(written < 0 ? errno : EIO, "cannot write the model");
    data += written;
    size -= static_cast<std::size_t>(written);
    if (progress) progress->add_done(static_cast<std::uint64_t>(written));
  }
  return std::nullopt;
}

// Creates `to` with the bytes given, synced to the disk before it counts.
std::optional<ErrorInfo> write_file(const fs::path& to, const std::string& content,
                                    const FileWrite& write) {
  // O_EXCL refuses an existing file. The partial folder is newly made, so nothing should be there
  // yet.
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return posix_error(errno, "cannot create " + to.string());
  // The manifest is left out of the progress, since the total holds the model files alone and the
  // share would otherwise pass 1.0.
  auto failed = write_all(write, fd, content.data(), content.size(), nullptr);
  if (!failed && fsync(fd) != 0) failed = posix_error(errno, "cannot sync the manifest");
  // The close comes first in the condition so that it happens even after a failure; the earlier
  // error is the one kept.
  if (close(fd) != 0 && !failed) failed = posix_error(errno, "cannot close the manifest");
  return failed;
}

std::optional<ErrorInfo> copy_file(const fs::path& from, const fs::path& to,
                                   AssetCopyProgress& progress, const FileWrite& write) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return posix_error(errno, "cannot read " + from.string());
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved before close, which may overwrite errno.
    const int code = errno;
    close(in);
    return posix_error(code, "cannot create " + to.string());
  }
  std::vector<char> chunk(kCopyChunk);
  std::optional<ErrorInfo> failed;
  // Reads up to 256 KiB at a time until a read returns 0. If full reads are returned, a 600 KiB
  // file arrives as 256, 256 and 88 KiB. An interrupted read is repeated, while a failed read or
  // write leaves the loop with its error set.
  for (;;) {
    const ssize_t got = read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = posix_error(errno, "cannot read " + from.string());
    if (got <= 0) break;
    failed = write_all(write, out, chunk.data(), static_cast<std::size_t>(got), &progress);
    if (failed) break;
  }
  // A full disk may show itself only when the data is flushed.
  if (!failed && fsync(out) != 0) failed = posix_error(errno, "cannot sync " + to.string());
  if (close(out) != 0 && !failed) failed = posix_error(errno, "cannot close " + to.string());
  close(in);
  return failed;
}

// Syncing a folder makes the names in it durable, which syncing the files alone does not promise.
// It is best effort: a failure here does not fail the installation.
void sync_folder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Leftovers of installations that were cut short.
void remove_partial_folders(const fs::path& parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    if (entry.path().filename().string().rfind(kPartialPrefix, 0) == 0) {
      fs::remove_all(entry.path(), error);
    }
  }
}

std::optional<ErrorInfo> fill_folder(const fs::path& source, const fs::path& folder,
                                     const std::vector<SourceFile>& files,
                                     AssetCopyProgress& progress, const FileWrite& write) {
  std::error_code error;
  // The parent was just made by mkdtemp, so one level is enough; copy_file does not create folders
  // itself.
  fs::create_directory(folder / kAcousticModel, error);
  if (error) return filesystem_error(error, "cannot make the model folder");
  std::string manifest = kManifestHeading;
  for (const auto& file : files) {
    if (auto failed = copy_file(source / file.relative, folder / file.relative, progress, write)) {
      return failed;
    }
    // One line per file, size first, after the heading: a 1200-byte definition file gives "1200
    // en-us/mdef". The size is the one listed before copying began.
    manifest += std::to_string(file.size) + " " + file.relative.string() + "\n";
  }
  // The copied names are synced before the manifest is written, because the manifest is what marks
  // the asset as complete.
  sync_folder(folder / kAcousticModel);
  return write_file(folder / kManifestName, manifest, write);
}

}  // namespace

std::optional<std::string> speech_asset_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over, so XDG_DATA_HOME set to "data" falls through to
  // HOME.
  if (data_home != nullptr && *data_home == '/') return std::string(data_home) + "/" + kAssetPath;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.local/share/" + kAssetPath;
  return std::nullopt;
}

bool speech_asset_installed(const std::string& asset_folder) {
  return access((fs::path(asset_folder) / kManifestName).c_str(), R_OK) == 0;
}

double AssetCopyProgress::fraction_completed() const {
  // Loaded once, so the zero check and the division see the same value. Before set_total the share
  // is 0; later, 3 MiB of 12 MiB gives 0.25.
  const std::uint64_t total = total_;
  if (total == 0) return 0;
  return static_cast<double>(done_.load()) / static_cast<double>(total);
}

long system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

std::optional<ErrorInfo> install_speech_asset(const std::string& source_folder,
                                              const std::string& asset_folder,
                                              AssetCopyProgress& progress, const FileWrite& write) {
  // Listed before the target is touched, so a missing source leaves an existing asset as it was.
  const auto files = model_files(source_folder);
  if (!files) {
    return ErrorInfo{kAssetErrorDomain, kNoSourceModel, "no speech model at " + source_folder};
  }
  std::uint64_t total = 0;
  for (const auto& file : *files) total += file.size;
  progress.set_total(total);

  const fs::path target(asset_folder);
  const fs::path parent = target.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return filesystem_error(error, "cannot make " + parent.string());
  // Must run before mkdtemp, or it would delete this installation's own folder. Installations into
  // one parent must not overlap for the same reason.
  remove_partial_folders(parent);
  std::string pattern = (parent / kPartialPrefix).string() + "XXXXXX";
  // Replaces the six X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return posix_error(errno, "cannot make a folder");
  const fs::path partial(pattern);

  auto failed = fill_folder(source_folder, partial, *files, progress, write);
  if (!failed) {
    // A folder without a manifest is what an older cut-short install left.
    fs::remove_all(target, error);
    // rename does not replace a folder that has entries, hence the removal first. An error of that
    // removal is not checked, as the rename then fails and reports it.
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
      failed = posix_error(errno, "cannot move the model into place");
    }
  }
  if (failed) {
    fs::remove_all(partial, error);
    return failed;
  }
  // Makes the rename itself durable.
  sync_folder(parent);
  return std::nullopt;
}

}  // namespace merrowin::wake
