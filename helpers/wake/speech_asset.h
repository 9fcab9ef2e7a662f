#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "error_info.h"
#include "speech_analysis.h"

namespace merrowin::wake {

// The newer path's own copy of the US English speech model, kept in the
// user's data folder so that it is there, whole, whatever happens to the
// source it came from.

// $XDG_DATA_HOME (else ~/.local/share) + "/merrowin/speech-model/en-US";
// nothing when neither variable names a folder.
std::optional<std::string> speech_asset_folder();

// True once an installation has finished: its manifest is written last and
// the folder is renamed into place whole.
bool speech_asset_installed(const std::string& asset_folder);

// Bytes copied against bytes to copy; read from any thread.
class AssetCopyProgress : public AssetProgress {
 public:
  double fraction_completed() const override;
  void set_total(std::uint64_t bytes) { total_ = bytes; }
  void add_done(std::uint64_t bytes) { done_ += bytes; }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

// write(2) as the installer calls it; tests put a failing one in its place.
using FileWrite = std::function<long(int fd, const void* data, std::size_t size)>;
long system_write(int fd, const void* data, std::size_t size);

// Copies the model that `source_folder` holds (its "en-us" acoustic model and
// its "cmudict-en-us.dict") into `asset_folder`: into a temporary folder
// beside it first, the manifest last, then renamed into place.
std::optional<ErrorInfo> install_speech_asset(const std::string& source_folder,
                                              const std::string& asset_folder,
                                              AssetCopyProgress& progress,
                                              const FileWrite& write = system_write);

// The error domain of the asset's own failures; others carry errno.
inline constexpr const char* kAssetErrorDomain = "speech_asset";
enum AssetErrorCode : int { kNoSourceModel = 1, kNoDataFolder = 2 };

}  // namespace merrowin::wake
