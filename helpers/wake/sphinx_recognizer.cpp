/*
 * Spots the wake phrases with pocketsphinx on one worker thread and posts results and errors to
 * the callback scheduler. A request queues copied audio, a task ties that request to a handler,
 * and both share one mutex and condition variable with the recogniser, whose worker sleeps until a
 * batch, the end of audio, a cancellation or a newer task arrives. Each block is brought to 16
 * kHz, cut into stretches by the VoiceGate and decoded stretch by stretch. Only the latest started
 * task is served.
 */
#include "sphinx_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "audio_converter.h"
#include "embedded_files.h"
#include "voice_gate.h"

namespace merrowin::wake {
namespace {

// VoiceGate counts its 10 ms frames as 160 samples at this rate, and load_decoder passes no rate
// option, so the three have to agree.
constexpr double kDecoderRate = 16000.0;
// The decoder wakes for a batch of this much audio: its acoustic scoring
// runs much cheaper on warm caches, and the spotter itself already waits
// about a tenth of a second before it reports a phrase.
constexpr double kBatchSeconds = 0.3;
constexpr const char* kErrorDomain = "pocketsphinx";
enum DecoderErrorCode : int { kStartFailed = 1, kProcessFailed = 2, kResampleFailed = 3 };

// A file that lives only in memory, readable by path through /proc, for the
// decoder's options that take file names.
class MemoryFile {
 public:
  // A write may take only part of the content, so the loop goes on from where the last one
  // stopped. Any error leaves ok_ false, while empty content counts as written.
  explicit MemoryFile(std::string_view content) : fd_(memfd_create("merrowin-wake", MFD_CLOEXEC)) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(fd_, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ok_ = done == content.size();
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would share the descriptor and close it twice.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return ok_; }
  // Names the descriptor of the process that opens it, so the path works only while this object
  // lives.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  bool ok_ = false;
};

// Takes the words before the first slash of each line: "hey ravo /1e-20/" gives "hey" and "ravo".
// A line without a slash is read whole.
std::set<std::string> words_of_keyphrases(std::string_view keyphrases) {
  std::set<std::string> words;
  std::istringstream lines{std::string(keyphrases)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line.substr(0, line.find('/')));
    for (std::string word; fields >> word;) words.insert(word);
  }
  return words;
}

// Only the pronunciations of the spotted words are loaded: the whole
// dictionary would cost megabytes and start-up time for nothing.
std::string spotting_dictionary(const std::string& model_dictionary) {
  const std::set<std::string> needed = words_of_keyphrases(embedded_keyphrases());
  std::string out;
  std::ifstream in(model_dictionary);
  for (std::string line; std::getline(in, line);) {
    const std::string entry = line.substr(0, line.find_first_of(" \t"));
    // Alternative pronunciations carry a number in brackets: "hey(2)" is looked up as "hey", so
    // every variant of a needed word is kept.
    const std::string word = entry.substr(0, entry.find('('));
    if (needed.count(word) != 0) out += line + "\n";
  }
  // The name pronunciations are added unfiltered, and they are all that is left when the model's
  // dictionary cannot be opened.
  out += std::string(embedded_name_pronunciations());
  return out;
}

struct Pending {
  std::vector<std::int16_t> samples;
  double sample_rate;
};

// Held by shared pointer from the recogniser and from each request and task, so a caller may still
// append, end or cancel after the recogniser is gone.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
};

class SphinxRequest : public RecognitionRequest {
 public:
  explicit SphinxRequest(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void append_audio(const AudioBuffer& buffer) override {
    if (buffer.frames == 0) return;
    {
      std::lock_guard lock(shared_->mutex);
      // Audio that comes after end_audio() is dropped, so the blocks taken once ended() is true
      // are the last ones.
      if (ended_) return;
      pending_.push_back(
          Pending{std::vector<std::int16_t>(buffer.samples, buffer.samples + buffer.frames),
                  buffer.sample_rate});
      pending_seconds_ += static_cast<double>(buffer.frames) / buffer.sample_rate;
      // The worker is left asleep until a batch is full: with blocks of 4096 frames at 48 kHz,
      // about 0.085 s each, the fourth wakes it at 0.34 s.
      if (pending_seconds_ < kBatchSeconds) return;
    }
    shared_->changed.notify_all();
  }

  void end_audio() override {
    {
      std::lock_guard lock(shared_->mutex);
      // The worker wakes on this flag even for less than a batch, so the last short piece of audio
      // is decoded before the final result.
      ended_ = true;
    }
    shared_->changed.notify_all();
  }

  // Under the shared mutex.
  std::deque<Pending> take() {
    // Cleared together with the queue, or has_audio() would keep waking the worker for blocks
    // already taken.
    pending_seconds_ = 0;
    return std::exchange(pending_, {});
  }
  bool has_audio() const { return pending_seconds_ >= kBatchSeconds; }
  bool ended() const { return ended_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::deque<Pending> pending_;
  double pending_seconds_ = 0;
  bool ended_ = false;
};

class SphinxTask : public RecognitionTask {
 public:
  SphinxTask(std::shared_ptr<SphinxRequest> request, TaskResultHandler handler,
             std::shared_ptr<Shared> shared)
      : request_(std::move(request)), handler_(std::move(handler)), shared_(std::move(shared)) {}

  void cancel() override {
    cancelled_ = true;
    shared_->changed.notify_all();
  }

  bool cancelled() const { return cancelled_; }
  SphinxRequest& request() { return *request_; }
  const TaskResultHandler& handler() const { return handler_; }

 private:
  std::shared_ptr<SphinxRequest> request_;
  TaskResultHandler handler_;
  std::shared_ptr<Shared> shared_;
  // Atomic because the worker reads it between blocks, and the callback thread before calling the
  // handler, without the mutex.
  std::atomic<bool> cancelled_{false};
};

// Brings any input rate to the decoder's 16 kHz, one converter a run of one
// input rate.
class Resampler {
 public:
  void reset() { converter_.reset(); }
  // Returns false when the conversion cannot be made.
  bool convert(const Pending& in, std::vector<std::int16_t>& out) {
    if (in.sample_rate == kDecoderRate) {
      out = in.samples;
      return true;
    }
    const AudioFormat from{in.sample_rate, 1};
    // A change of rate within a task, say from 48000 to 44100, replaces the converter.
    if (!converter_ || !(converter_->input_format() == from)) {
      converter_ = AudioConverter::make(from, AudioFormat{kDecoderRate, 1});
      if (!converter_) return false;
    }
    const auto capacity = output_capacity(kDecoderRate / in.sample_rate,
                                          static_cast<std::uint32_t>(in.samples.size()));
    if (!capacity) return false;
    const AudioBuffer buffer{in.samples.data(), in.samples.size(), in.sample_rate};
    if (!converter_->convert(buffer, converted_, *capacity)) return false;
    // Swapping hands the old buffer of `out` back to converted_, so no samples are copied here.
    out.swap(converted_.samples);
    return true;
  }

 private:
  std::unique_ptr<AudioConverter> converter_;
  PcmBuffer converted_;
};

class SphinxRecognizer : public SpeechRecognizer {
 public:
  SphinxRecognizer(const SphinxModel& model, Scheduler& callbacks)
      : callbacks_(callbacks), shared_(std::make_shared<Shared>()) {
    decoder_ = make_decoder(model);
    // Started in the constructor's body, when next_task_ and stopping_ already hold their first
    // values, since work() reads both at once. Without a decoder there is no worker, and a started
    // task gets no results.
    if (decoder_ != nullptr) worker_ = std::thread([this] { work(); });
  }

  ~SphinxRecognizer() override {
    {
      std::lock_guard lock(shared_->mutex);
      stopping_ = true;
    }
    shared_->changed.notify_all();
    // The decoder may be freed only after the join, because work() still ends its open utterance
    // on the way out. Posted callbacks hold the task and not the recogniser, so they may run
    // later.
    if (worker_.joinable()) worker_.join();
    if (decoder_ != nullptr) ps_free(decoder_);
  }

  bool supports_on_device_recognition() const override { return true; }
  bool is_available() const override { return decoder_ != nullptr; }

  std::shared_ptr<RecognitionRequest> make_request() override {
    return std::make_shared<SphinxRequest>(shared_);
  }

  std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<RecognitionRequest> request,
                                              TaskResultHandler handler) override {
    // The cast is unchecked: the request must come from make_request(), and from this same
    // recogniser, whose mutex guards its queue.
    auto task = std::make_shared<SphinxTask>(std::static_pointer_cast<SphinxRequest>(request),
                                             std::move(handler), shared_);
    {
      std::lock_guard lock(shared_->mutex);
      // Replaces the former task without telling its handler. The worker changes over when it has
      // gone through the blocks it already took, and a task replaced before the worker saw it is
      // never decoded.
      next_task_ = task;
    }
    shared_->changed.notify_all();
    return task;
  }

 private:
  // The model loader ends the whole process (status 1) on a damaged model
  // instead of returning an error, so a throwaway child tries it first.
  static bool model_loads(const SphinxModel& model) {
    // Runs before the worker thread exists. The child's decoder dies with it, so a model that
    // loads is loaded a second time in this process.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ps_decoder_t* decoder = load_decoder(model);
      // _exit skips the exit handlers and stdio buffers the child inherited, which belong to the
      // parent.
      _exit(decoder != nullptr ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      // A signal may interrupt the wait without the child having ended, so only other errors give
      // up.
      if (errno != EINTR) return false;
    }
    // A child killed by a signal has not exited normally and counts as a failed load, as does any
    // status but 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static ps_decoder_t* make_decoder(const SphinxModel& model) {
    return model_loads(model) ? load_decoder(model) : nullptr;
  }

  // Both memory files close on return, so the decoder has to read them within ps_init.
  static ps_decoder_t* load_decoder(const SphinxModel& model) {
    MemoryFile dictionary(spotting_dictionary(model.dictionary));
    MemoryFile keyphrases(embedded_keyphrases());
    if (!dictionary.ok() || !keyphrases.ok()) return nullptr;
    const std::string dictionary_path = dictionary.path();
    const std::string keyphrases_path = keyphrases.path();
    // The decoder's own voice activity detection stays off: it dropped the
    // phrases that follow a stretch of digital silence, as after a muted
    // input. What reaches the decoder is chosen by the VoiceGate instead.
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic_model.c_str(), "-dict",
                    dictionary_path.c_str(), "-kws", keyphrases_path.c_str(), "-logfn", "/dev/null",
                    "-remove_silence", "no", nullptr);
    if (config == nullptr) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    // The decoder holds its own reference to the configuration; this releases ours whether or not
    // ps_init succeeded.
    cmd_ln_free_r(config);
    return decoder;
  }

  // Delivers on the callback thread unless the task was cancelled meanwhile.
  void deliver(const std::shared_ptr<SphinxTask>& task, std::optional<RecognitionResult> result,
               std::optional<ErrorInfo> error) {
    callbacks_.post([task, result = std::move(result), error = std::move(error)] {
      // Checked when the callback runs and not when it is posted, so a result still queued at the
      // time of cancel() is dropped.
      if (!task->cancelled()) task->handler()(result, error);
    });
  }

  void work() {
    std::shared_ptr<SphinxTask> active;
    bool utterance_open = false;
    // True once the active task has had its final result or an error, or was cancelled. The ended
    // and cancelled flags stay set, so without it the wait below would return at once, over and
    // over.
    bool finished = false;
    // The last phrase reported, kept after its stretch closes so that the final result can still
    // carry it.
    std::string last_hypothesis;
    Resampler resampler;
    std::vector<std::int16_t> converted;
    // Follows the room across tasks: a new task is not a new room.
    VoiceGate gate;
    std::vector<VoiceGate::Piece> pieces;

    auto close_utterance = [&] {
      if (utterance_open) ps_end_utt(decoder_);
      utterance_open = false;
    };
    // Ends the task with an error. Setting `finished` makes the block loop drop the rest and keeps
    // a final result from following.
    auto fail = [&](int code, const char* what) {
      close_utterance();
      finished = true;
      deliver(active, std::nullopt, ErrorInfo{kErrorDomain, code, what});
    };
    // Reports what the open utterance has spotted when it changed.
    auto report = [&] {
      const char* hypothesis = ps_get_hyp(decoder_, nullptr);
      // The decoder returns the same hypothesis on every call until it changes, so only a new one
      // is delivered.
      if (hypothesis != nullptr && *hypothesis != '\0' && last_hypothesis != hypothesis) {
        last_hypothesis = hypothesis;
        deliver(active, RecognitionResult{last_hypothesis, false}, std::nullopt);
      }
    };
    // Each stretch the gate passes is an utterance of its own; a task that
    // starts inside a stretch starts one too.
    auto decode = [&](const VoiceGate::Piece& piece) {
      if (piece.opens) close_utterance();
      if (!utterance_open) {
        if (ps_start_utt(decoder_) < 0) {
          fail(kStartFailed, "could not start an utterance");
          return false;
        }
        utterance_open = true;
        // Lets the same phrase be reported again in a new stretch, while within one stretch it is
        // reported once.
        last_hypothesis.clear();
      }
      // The two FALSE arguments ask for the search to run now and say that more audio of this
      // utterance may follow.
      if (ps_process_raw(decoder_, piece.samples.data(), piece.samples.size(), FALSE, FALSE) < 0) {
        fail(kProcessFailed, "could not process the audio");
        return false;
      }
      report();
      if (piece.closes) {
        close_utterance();
        // Ending the utterance works off the frames the decoder still held, which can bring out a
        // phrase not yet reported.
        report();
      }
      return true;
    };
    // With no utterance open, the final result repeats the last stretch's phrase. Its text is
    // empty when nothing was spotted.
    auto finish_with_final = [&] {
      if (utterance_open) {
        ps_end_utt(decoder_);
        utterance_open = false;
        const char* hypothesis = ps_get_hyp(decoder_, nullptr);
        if (hypothesis != nullptr && *hypothesis != '\0') last_hypothesis = hypothesis;
      }
      finished = true;
      deliver(active, RecognitionResult{last_hypothesis, true}, std::nullopt);
    };

    std::unique_lock lock(shared_->mutex);
    for (;;) {
      // The mutex is released while waiting and is held again whenever the condition is tested.
      shared_->changed.wait(lock, [&] {
        if (stopping_ || next_task_ != active) return true;
        if (!active || finished) return false;
        return active->cancelled() || active->request().has_audio() || active->request().ended();
      });
      if (stopping_) break;
      if (next_task_ != active) {
        active = next_task_;
        lock.unlock();
        close_utterance();
        resampler.reset();
        last_hypothesis.clear();
        finished = false;
        lock.lock();
        // Goes back to the wait because the task may have been replaced or cancelled while the
        // mutex was free.
        continue;
      }
      if (active->cancelled()) {
        lock.unlock();
        close_utterance();
        finished = true;
        lock.lock();
        continue;
      }
      // Read under the same lock as the queue is taken: when it is true, `blocks` holds all that
      // was left, and the final result comes after it.
      const bool ended = active->request().ended();
      std::deque<Pending> blocks = active->request().take();
      lock.unlock();
      for (const Pending& block : blocks) {
        if (finished || active->cancelled()) break;
        if (!resampler.convert(block, converted)) {
          fail(kResampleFailed, "could not convert the audio");
          break;
        }
        // The gate appends to the list, so pieces already decoded must go first. A quiet block may
        // add none.
        pieces.clear();
        gate.feed(converted.data(), converted.size(), pieces);
        for (const VoiceGate::Piece& piece : pieces) {
          // Leaves only this loop; `finished`, set by fail(), then stops the outer one.
          if (!decode(piece)) break;
        }
      }
      if (ended && !finished && !active->cancelled()) finish_with_final();
      lock.lock();
    }
    lock.unlock();
    close_utterance();
  }

  Scheduler& callbacks_;
  std::shared_ptr<Shared> shared_;
  ps_decoder_t* decoder_ = nullptr;
  std::thread worker_;
  // Stays set after the task has finished, which is how the worker tells that nothing newer has
  // come.
  std::shared_ptr<SphinxTask> next_task_;  // under shared_->mutex
  bool stopping_ = false;                  // under shared_->mutex
};

}  // namespace

std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks) {
  const auto model = find_en_us_model();
  if (!model) return nullptr;
  return make_sphinx_recognizer(callbacks, *model);
}

std::unique_ptr<SpeechRecognizer> make_sphinx_recognizer(Scheduler& callbacks,
                                                         const SphinxModel& model) {
  // The library logs to standard error until told otherwise, and the helper
  // writes nothing there.
  err_set_logfp(nullptr);
  // Tested here because the constructor would otherwise fork a child only to find files absent.
  if (!model_complete(model)) return nullptr;
  return std::make_unique<SphinxRecognizer>(model, callbacks);
}

}  // namespace merrowin::wake
