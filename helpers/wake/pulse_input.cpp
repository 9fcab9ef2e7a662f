/*
 * Records mono 16-bit audio from the server's default source on a threaded PulseAudio loop, whose
 * lock guards the context, the stream and the recorded source. Starting takes two steps:
 * input_sample_rate connects and stores the source in recorded_, then start opens a stream on that
 * source. From then on on_read passes the fragments to the tap on the loop's thread. The state and
 * event callbacks watch for a lost server, a dead stream or a different source and report it
 * through the change handler; the next input_sample_rate arms that report again.
 */
#include "pulse_input.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <string>

namespace merrowin::wake {
namespace {

constexpr const char* kClientName = "Merrowin Wake Helper";
constexpr const char* kErrorDomain = "pulseaudio";
constexpr std::uint32_t kFramesPerFragment = 2048;
constexpr auto kServerAnswerTimeout = std::chrono::seconds(3);

// What the helper records from: when any of it changes the capture must be
// brought up again.
struct SourceIdentity {
  std::string name;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool usable = false;
  // Compares all four fields, so a new channel count is a change too, although the stream asks for
  // mono whatever the source has.
  bool operator==(const SourceIdentity&) const = default;
};

class PulseInput : public AudioInput {
 public:
  PulseInput() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ != nullptr) pa_threaded_mainloop_start(loop_);
  }

  ~PulseInput() override {
    if (loop_ == nullptr) return;
    stop();
    // The context uses the loop's API, so it goes before the loop does. The lock must be free
    // again before pa_threaded_mainloop_stop, which waits for the loop's thread to finish.
    pa_threaded_mainloop_lock(loop_);
    drop_context();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  void set_configuration_change_handler(std::function<void()> changed) override {
    std::lock_guard lock(handler_mutex_);
    changed_ = std::move(changed);
  }

  void stop() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    // Once the stream is dropped under the loop's lock, no tap call is running and none can
    // follow, so the tap can be released. tap_mutex_ is taken only after that lock is let go:
    // on_read takes it while the loop's lock is held, and the opposite nesting could deadlock.
    drop_stream();
    pa_threaded_mainloop_unlock(loop_);
    std::lock_guard lock(tap_mutex_);
    tap_ = nullptr;
  }

  double input_sample_rate() override {
    if (loop_ == nullptr) return 0;
    pa_threaded_mainloop_lock(loop_);
    // Cleared before the source is read, so a change that comes during or after the reading is
    // reported again.
    change_pending_ = false;
    const SourceIdentity source = connect() ? default_source() : SourceIdentity{};
    // open_stream takes the source's name and rate from here, which is why this method has to run
    // before start. An unusable source is stored as well, and start then fails with "no
    // microphone".
    recorded_ = source;
    pa_threaded_mainloop_unlock(loop_);
    return source.usable ? source.rate : 0;
  }

  std::optional<ErrorInfo> start(AudioTap tap) override {
    {
      std::lock_guard lock(tap_mutex_);
      // Set before the stream opens, so that the first fragment already finds its tap.
      tap_ = std::move(tap);
    }
    pa_threaded_mainloop_lock(loop_);
    auto error = open_stream();
    pa_threaded_mainloop_unlock(loop_);
    return error;
  }

 private:
  // All below run with the loop's lock held (or on the loop's thread).

  bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kServerAnswerTimeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waiting releases the loop's lock, which lets the callbacks run and signal. All of them
      // share one signal, so a wake-up may belong to another callback and `done` is tested again
      // each time. Never call this on the loop's own thread, which would be waiting for itself.
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  bool connect() {
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    // A context that has failed or ended can't be connected again; it is replaced, along with the
    // stream that belonged to it.
    drop_context();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &PulseInput::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      return false;
    }
    const bool settled = wait_for([this] {
      const auto state = pa_context_get_state(context_);
      // A failed or terminated context ends the wait too, so a refused connection need not use up
      // the timeout.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      drop_context();
      return false;
    }
    // Only the source and server facilities: our own recording stream is a
    // source output, whose comings and goings must not restart it.
    pa_context_set_subscribe_callback(context_, &PulseInput::on_event, this);
    pa_operation_unref(pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    return true;
  }

  void drop_context() {
    drop_stream();
    if (context_ == nullptr) return;
    // The callbacks go first, so that our own disconnect isn't taken for a server that went away.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  void drop_stream() {
    if (stream_ == nullptr) return;
    // Cleared before the disconnect for the same reason as in drop_context: ending the stream
    // ourselves is no change of configuration.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streaming_ = false;
  }

  struct Query {
    PulseInput* self;
    bool done = false;
    std::string default_source;
    SourceIdentity source;
  };

  // Asks for the default source's name, then for that source's details, waiting for each answer.
  // Any failure or timeout on the way gives an identity that isn't usable.
  SourceIdentity default_source() {
    Query query{this};
    auto* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info != nullptr && info->default_source_name != nullptr) {
            q->default_source = info->default_source_name;
          }
          q->done = true;
          pa_threaded_mainloop_signal(q->self->loop_, 0);
        },
        &query);
    if (op == nullptr) return {};
    const bool answered = wait_for([&] { return query.done; });
    // `query` lives on this stack frame. Without the cancel, a late answer would write into it
    // after the return.
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answered || query.default_source.empty()) return {};
    // Still true from the first answer; left so, the second wait would return before the details
    // had come.
    query.done = false;
    op = pa_context_get_source_info_by_name(
        context_, query.default_source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          // A source query calls back for the entry with eol at 0 and then once more with eol set,
          // at the end or on an error. Only that last call marks the query done, so an unknown
          // name leaves the source unusable.
          if (eol == 0 && info != nullptr) {
            q->source.name = info->name;
            q->source.rate = info->sample_spec.rate;
            q->source.channels = info->sample_spec.channels;
            q->source.usable = info->monitor_of_sink == PA_INVALID_INDEX;
            return;
          }
          q->done = true;
          pa_threaded_mainloop_signal(q->self->loop_, 0);
        },
        &query);
    if (op == nullptr) return {};
    const bool listed = wait_for([&] { return query.done; });
    if (!listed) pa_operation_cancel(op);
    pa_operation_unref(op);
    return listed ? query.source : SourceIdentity{};
  }

  std::optional<ErrorInfo> open_stream() {
    drop_stream();
    if (context_ == nullptr || !recorded_.usable) {
      return ErrorInfo{kErrorDomain, PA_ERR_NOENTITY, "no microphone"};
    }
    // Taking the source's own rate leaves rate conversion to the consumer, while the server mixes
    // the channels down to one.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, recorded_.rate, 1};
    stream_ = pa_stream_new(context_, "Wake phrase", &spec, nullptr);
    if (stream_ == nullptr) return context_error();
    pa_stream_set_state_callback(stream_, &PulseInput::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseInput::on_read, this);
    pa_buffer_attr attributes{};
    // The largest value leaves the buffer's maximum to the server. The fragment size is in bytes:
    // 2048 frames of 2 bytes are 4096, about 43 ms at 48 kHz.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = kFramesPerFragment * sizeof(std::int16_t);
    // DONT_MOVE ties the stream to the source named in recorded_; a new default is followed by a
    // restart, not by the server moving the stream.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, recorded_.name.c_str(), &attributes, flags) < 0) {
      // Taken before drop_stream, whose own calls could change the context's error code.
      auto error = context_error();
      drop_stream();
      return error;
    }
    const bool settled = wait_for([this] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      auto error = settled ? context_error() : ErrorInfo{kErrorDomain, PA_ERR_TIMEOUT, "timeout"};
      drop_stream();
      return error;
    }
    // Set only once the stream is ready: a failure while connecting is start's return value, and
    // only a later one is a change for on_stream_state to report.
    streaming_ = true;
    return std::nullopt;
  }

  ErrorInfo context_error() const {
    const int code = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    return ErrorInfo{kErrorDomain, code, pa_strerror(code)};
  }

  // One report per change: a lost source can end the stream and change the
  // default at the same time, and the restart reads everything anew anyway.
  void notify_change() {
    if (change_pending_) return;
    // Stays set until input_sample_rate runs, so a handler that never leads there hears of no
    // further change.
    change_pending_ = true;
    std::function<void()> changed;
    {
      std::lock_guard lock(handler_mutex_);
      // Copied so that the call is made without handler_mutex_, and the handler may replace
      // itself. It still runs on the loop's thread, so it must not wait for the loop.
      changed = changed_;
    }
    if (changed) changed();
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseInput*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    // A server that goes away takes the microphone with it.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->recorded_.usable) {
      // Forgetting the source makes open_stream refuse until it has been read anew, and keeps a
      // second bad state from being reported.
      self->recorded_ = {};
      self->notify_change();
    }
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInput*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->streaming_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      self->streaming_ = false;
      self->notify_change();
    }
  }

  // Source and server events arrive for many reasons (volume, a stream
  // starting on the source); only a different default source or format
  // counts as a change of configuration.
  static void on_event(pa_context* context, pa_subscription_event_type_t, std::uint32_t,
                       void* data) {
    auto* self = static_cast<PulseInput*>(data);
    // One check at a time: a burst of events, as from a volume slider, doesn't start a query for
    // each. The queries are chained through callbacks because this runs on the loop's thread,
    // where wait_for can't be used.
    if (self->checking_) return;
    self->checking_ = true;
    auto* op = pa_context_get_server_info(
        context,
        [](pa_context* c, const pa_server_info* info, void* d) {
          auto* me = static_cast<PulseInput*>(d);
          const std::string name =
              info != nullptr && info->default_source_name ? info->default_source_name : "";
          auto* inner = pa_context_get_source_info_by_name(
              c, name.c_str(),
              [](pa_context*, const pa_source_info* source, int eol, void* d2) {
                auto* me2 = static_cast<PulseInput*>(d2);
                if (eol == 0 && source != nullptr) {
                  me2->seen_ = SourceIdentity{source->name, source->sample_spec.rate,
                                              source->sample_spec.channels,
                                              source->monitor_of_sink == PA_INVALID_INDEX};
                  return;
                }
                me2->checking_ = false;
                // A volume event finds the same four values and ends here. A source going from
                // 48000 to 44100 Hz differs in its rate, is stored and reported.
                if (me2->seen_ != me2->recorded_) {
                  me2->recorded_ = me2->seen_;
                  me2->notify_change();
                }
                // Emptied for the next check, so that a source which has vanished by then compares
                // as unusable and not as the one seen last.
                me2->seen_ = {};
              },
              me);
          if (inner != nullptr) {
            pa_operation_unref(inner);
          } else {
            me->checking_ = false;
          }
        },
        self);
    if (op != nullptr) {
      pa_operation_unref(op);
    } else {
      self->checking_ = false;
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInput*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // With a length of 0 the buffer is empty and there is nothing to drop.
      if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
      // Null bytes with a length are a hole in the recording. The tap isn't called for it, but it
      // must still be dropped below, or the next peek would return it again.
      if (bytes != nullptr) {
        std::lock_guard lock(self->tap_mutex_);
        if (self->tap_) {
          // The samples belong to the stream and are valid only until pa_stream_drop, so a tap
          // that needs them longer has to copy them.
          self->tap_(AudioBuffer{static_cast<const std::int16_t*>(bytes), length / sizeof(std::int16_t),
                                 static_cast<double>(self->recorded_.rate)});
        }
      }
      pa_stream_drop(stream);
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool streaming_ = false;
  bool checking_ = false;
  bool change_pending_ = false;
  SourceIdentity recorded_;
  SourceIdentity seen_;
  std::mutex tap_mutex_;
  AudioTap tap_;
  std::mutex handler_mutex_;
  std::function<void()> changed_;
};

}  // namespace

std::unique_ptr<AudioInput> make_pulse_input() { return std::make_unique<PulseInput>(); }

}  // namespace merrowin::wake
