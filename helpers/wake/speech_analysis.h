#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_input.h"
#include "error_info.h"

namespace merrowin::wake {

// What the newer recognition path needs of a speech-analysis service: a
// transcriber for a locale, its on-device model (an asset that may first have
// to be installed), the audio format it wants, and an analyzer that reads
// audio from a stream and delivers the transcriber's results.

// Samples are always signed 16-bit; a format is their rate and channel count.
struct AudioFormat {
  double sample_rate = 0;
  int channels = 1;
  bool operator==(const AudioFormat& other) const = default;
};

// The tap's buffers are mono.
inline AudioFormat format_of(const AudioBuffer& buffer) {
  return AudioFormat{buffer.sample_rate, 1};
}

// Audio that its holder owns: the tap only lends its buffers for the call.
struct PcmBuffer {
  AudioFormat format;
  std::vector<std::int16_t> samples;  // interleaved when there are several channels
  std::size_t frame_length() const {
    return format.channels > 0 ? samples.size() / static_cast<std::size_t>(format.channels) : 0;
  }
};

using AnalyzerInput = std::shared_ptr<const PcmBuffer>;

// An unbounded queue of analyzer input for one producer and one consumer on
// different threads. A yield never waits and never drops for lack of room.
class AnalyzerInputStream {
 public:
  // False when the stream takes no more elements (finished or abandoned).
  bool yield(AnalyzerInput input);
  // No more elements will come; those queued can still be read.
  void finish();
  // Waits for the next element; nothing once the stream is finished and
  // empty, or abandoned.
  std::optional<AnalyzerInput> next();
  // The reader gives up: queued elements are dropped, later yields refused.
  void abandon();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<AnalyzerInput> queued_;
  bool finished_ = false;
  bool abandoned_ = false;
};

// The producing end of a stream. Copies share one end; once the last copy is
// gone nothing can yield any more, so the stream finishes.
class AnalyzerInputContinuation {
 public:
  explicit AnalyzerInputContinuation(std::shared_ptr<AnalyzerInputStream> stream);
  bool yield(AnalyzerInput input) const;

 private:
  struct End;
  std::shared_ptr<End> end_;
};

std::pair<std::shared_ptr<AnalyzerInputStream>, AnalyzerInputContinuation>
make_analyzer_input_stream();

struct TranscriberResult {
  std::string text;
  bool is_final = false;  // false for a volatile result, which a later one replaces
};

// One step of a results sequence: a result, an error, or (neither) its end.
struct ResultsStep {
  std::optional<TranscriberResult> result;
  std::optional<ErrorInfo> error;
};

class ResultsIterator {
 public:
  virtual ~ResultsIterator() = default;
  // Waits for the next step.
  virtual ResultsStep next() = 0;
};

// Transcribes one locale, reporting volatile results as well as final ones.
class SpeechTranscriber {
 public:
  virtual ~SpeechTranscriber() = default;
  virtual std::unique_ptr<ResultsIterator> results() = 0;
};

// Reads audio from a stream and hands it to its transcriber.
class SpeechAnalyzer {
 public:
  virtual ~SpeechAnalyzer() = default;
  // Returns once the analyzer reads the stream, without waiting for its end.
  virtual std::optional<ErrorInfo> start(std::shared_ptr<AnalyzerInputStream> input) = 0;
};

class AssetProgress {
 public:
  virtual ~AssetProgress() = default;
  // The completed share of the installation, 1.0 when complete.
  virtual double fraction_completed() const = 0;
};

// An installation of assets that a transcriber still lacks.
class AssetInstallationRequest {
 public:
  virtual ~AssetInstallationRequest() = default;
  virtual std::shared_ptr<const AssetProgress> progress() const = 0;
  // Waits until the assets are installed, or fails.
  virtual std::optional<ErrorInfo> download_and_install() = 0;
};

// The answer of an asset request: an error, or a request (none when the
// assets are installed already).
struct AssetRequestAnswer {
  std::unique_ptr<AssetInstallationRequest> request;
  std::optional<ErrorInfo> error;
};

class SpeechAnalysisPlatform {
 public:
  virtual ~SpeechAnalysisPlatform() = default;
  // Locale identifiers in the platform's own spelling ("en_US" or "en-US").
  virtual std::vector<std::string> supported_locales() = 0;
  virtual std::shared_ptr<SpeechTranscriber> make_transcriber(const std::string& locale) = 0;
  virtual AssetRequestAnswer asset_installation_request(const SpeechTranscriber& transcriber) = 0;
  virtual std::optional<AudioFormat> best_available_audio_format(
      const SpeechTranscriber& transcriber) = 0;
  virtual std::unique_ptr<SpeechAnalyzer> make_analyzer(
      std::shared_ptr<SpeechTranscriber> transcriber) = 0;
};

// The BCP 47 form of a locale identifier: "en_US" becomes "en-US".
std::string bcp47_identifier(std::string identifier);

// Whether `locale` is among `supported`, whichever spelling each uses.
bool locale_supported(const std::vector<std::string>& supported, const std::string& locale);

// The locale the wake phrase is spoken in.
inline constexpr const char* kWakeLocale = "en-US";

}  // namespace merrowin::wake
