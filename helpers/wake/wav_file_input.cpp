#include "wav_file_input.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace merrowin::wake {
namespace {

constexpr std::size_t kFramesPerBuffer = 2048;
constexpr const char* kErrorDomain = "wav";
enum WavErrorCode : int { kUnreadable = 1, kUnsupportedEncoding = 2 };
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kExtensible = 0xFFFE;

struct WavFormat {
  std::uint16_t encoding = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::streamoff data_offset = 0;
  std::uint32_t data_size = 0;
};

std::uint32_t little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t little16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Reads the RIFF chunks up to the data; nothing when the file is no WAV.
std::optional<WavFormat> read_format(std::ifstream& in) {
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavFormat format;
  bool have_format = false;
  for (;;) {
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8)) return std::nullopt;
    const std::uint32_t size = little32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
      std::vector<unsigned char> body(size);
      if (!in.read(reinterpret_cast<char*>(body.data()), size)) return std::nullopt;
      format.encoding = little16(body.data());
      format.channels = little16(body.data() + 2);
      format.rate = little32(body.data() + 4);
      format.bits = little16(body.data() + 14);
      if (format.encoding == kExtensible && size >= 26) format.encoding = little16(body.data() + 24);
      have_format = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) return std::nullopt;
      format.data_offset = in.tellg();
      format.data_size = size;
      return format;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
    if (size & 1 && std::memcmp(header, "fmt ", 4) == 0) in.seekg(1, std::ios::cur);
  }
}

}  // namespace

struct WavFileInput::Playback {
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stopping = false;
  std::ifstream in;
  WavFormat format;
  AudioTap tap;
};

std::vector<std::string> split_file_list(const std::string& list) {
  std::vector<std::string> files;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = list.find(':', start);
    const std::string part = list.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!part.empty()) files.push_back(part);
    if (colon == std::string::npos) return files;
    start = colon + 1;
  }
}

WavFileInput::WavFileInput(std::vector<std::string> files) : files_(std::move(files)) {}

WavFileInput::~WavFileInput() { stop(); }

void WavFileInput::set_configuration_change_handler(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

double WavFileInput::input_sample_rate() {
  std::string file;
  {
    std::lock_guard lock(mutex_);
    if (current_ >= files_.size()) return 0;
    file = files_[current_];
  }
  std::ifstream in(file, std::ios::binary);
  const auto format = in ? read_format(in) : std::nullopt;
  return format ? static_cast<double>(format->rate) : 0;
}

std::optional<ErrorInfo> WavFileInput::start(AudioTap tap) {
  auto playback = std::make_shared<Playback>();
  playback->tap = std::move(tap);
  {
    std::lock_guard lock(mutex_);
    if (current_ < files_.size()) playback->in.open(files_[current_], std::ios::binary);
  }
  const auto format = playback->in ? read_format(playback->in) : std::nullopt;
  if (!format) return ErrorInfo{kErrorDomain, kUnreadable, "the file cannot be read"};
  if (format->encoding != kPcm || format->bits != 16 || format->channels == 0) {
    return ErrorInfo{kErrorDomain, kUnsupportedEncoding, "only 16-bit PCM is supported"};
  }
  playback->format = *format;
  playback->in.seekg(format->data_offset);
  playback_ = playback;
  player_ = std::thread([this, playback] { play(playback); });
  return std::nullopt;
}

void WavFileInput::stop() {
  if (playback_) {
    {
      std::lock_guard lock(playback_->mutex);
      playback_->stopping = true;
    }
    playback_->stop_requested.notify_all();
  }
  if (player_.joinable()) player_.join();
  playback_.reset();
}

void WavFileInput::play(std::shared_ptr<Playback> playback) {
  const WavFormat& format = playback->format;
  const std::size_t frame_bytes = static_cast<std::size_t>(format.channels) * 2;
  std::uint64_t bytes_left = format.data_size;
  std::vector<std::int16_t> interleaved(kFramesPerBuffer * format.channels);
  std::vector<std::int16_t> mono(kFramesPerBuffer);
  bool file_done = false;
  const auto buffer_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kFramesPerBuffer) / format.rate));
  auto due = std::chrono::steady_clock::now();

  for (;;) {
    std::size_t frames = kFramesPerBuffer;
    if (!file_done) {
      const std::size_t wanted = std::min<std::uint64_t>(bytes_left, kFramesPerBuffer * frame_bytes);
      playback->in.read(reinterpret_cast<char*>(interleaved.data()),
                        static_cast<std::streamsize>(wanted));
      const std::size_t got = static_cast<std::size_t>(playback->in.gcount());
      bytes_left -= got;
      frames = got / frame_bytes;
      for (std::size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (std::size_t c = 0; c < format.channels; ++c) sum += interleaved[f * format.channels + c];
        mono[f] = static_cast<std::int16_t>(sum / format.channels);
      }
      if (frames < kFramesPerBuffer) {
        // The rest of the last buffer, and everything after the file, is
        // the silence of a quiet room.
        std::fill(mono.begin() + static_cast<std::ptrdiff_t>(frames), mono.end(), 0);
        frames = kFramesPerBuffer;
        file_done = true;
        std::function<void()> changed;
        {
          std::lock_guard lock(mutex_);
          if (current_ + 1 < files_.size()) {
            ++current_;
            changed = changed_;
          }
        }
        if (changed) changed();
      }
    } else {
      std::fill(mono.begin(), mono.end(), 0);
    }
    due += buffer_time;
    {
      std::unique_lock lock(playback->mutex);
      if (playback->stop_requested.wait_until(lock, due, [&] { return playback->stopping; })) return;
    }
    playback->tap(AudioBuffer{mono.data(), frames, static_cast<double>(format.rate)});
  }
}

}  // namespace merrowin::wake
