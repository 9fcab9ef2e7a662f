#include "modern_path.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "asset_progress.h"
#include "audio_converter.h"
#include "unicode_text.h"

namespace merrowin::wake {
namespace {

constexpr std::size_t kCommittedCharacters = 120;

void print_asset_failure(LineSink& out, const ErrorInfo& error) {
  out.write_line("STATE asset_download_failed " + error_detail(error));
  out.write_line("ERR asset_download_failed " + error_detail(error));
}

// Installs the transcriber's assets when they are missing; false (with the
// failure lines printed) when that cannot be done.
bool ensure_assets(const ModernDependencies& deps, const SpeechTranscriber& transcriber) {
  AssetRequestAnswer answer = deps.speech.asset_installation_request(transcriber);
  if (answer.error) {
    print_asset_failure(deps.out, *answer.error);
    return false;
  }
  if (!answer.request) {
    deps.out.write_line("STATE asset_present");
    return true;
  }
  deps.out.write_line("STATE asset_downloading");
  auto reporter = ProgressTask::start(answer.request->progress(), deps.out);
  if (const auto error = answer.request->download_and_install()) {
    reporter->cancel();
    print_asset_failure(deps.out, *error);
    return false;
  }
  deps.out.write_line("STATE asset_installed");
  reporter->cancel();
  return true;
}

}  // namespace

bool run_modern(const ModernDependencies& deps) {
  deps.out.write_line("STATE path_modern");
  const std::string en_locale = kWakeLocale;
  if (!locale_supported(deps.speech.supported_locales(), en_locale)) {
    deps.out.write_line("STATE modern_locale_unsupported");
    return false;
  }
  const std::shared_ptr<SpeechTranscriber> transcriber = deps.speech.make_transcriber(en_locale);
  if (!ensure_assets(deps, *transcriber)) return false;

  const std::optional<AudioFormat> analyzer_format =
      deps.speech.best_available_audio_format(*transcriber);
  if (!analyzer_format) {
    deps.out.write_line("STATE modern_no_format");
    return false;
  }
  auto [input_stream, input_continuation] = make_analyzer_input_stream();
  const std::unique_ptr<SpeechAnalyzer> analyzer = deps.speech.make_analyzer(transcriber);
  if (const auto error = analyzer->start(input_stream)) {
    deps.out.write_line("STATE modern_start_failed " + error_detail(*error));
    return false;
  }

  // Hand-over: this attempt's sink and hook are in place before the engine
  // (re)starts, so its first buffer and its restart call reach them.
  auto converter = std::make_shared<ConverterSlot>();
  deps.audio.buffer_sink().set(
      [format = *analyzer_format, continuation = input_continuation,
       converter](const AudioBuffer& buffer) { feed(buffer, format, continuation, *converter); });
  // A restarted engine may deliver another format, or the same one after a
  // gap: either way the old filter state no longer fits.
  deps.audio.on_audio_restarted().set([converter] { converter->clear(); });
  deps.run_on_main([&] { deps.audio.start_audio(true); });

  const std::unique_ptr<ResultsIterator> results = transcriber->results();
  ModernResultLoop loop(deps.matcher);
  loop.run(*results, deps.out);
  // From here the tap drops its buffers; the engine keeps running.
  deps.audio.buffer_sink().clear();
  return false;
}

void ModernResultLoop::run(ResultsIterator& results, LineSink& out) {
  for (;;) {
    const ResultsStep step = results.next();
    if (step.error) {
      out.write_line("STATE modern_stream_error " + error_detail(*step.error));
      return;
    }
    if (!step.result) {
      out.write_line("STATE modern_stream_ended");
      return;
    }
    handle(*step.result);
  }
}

void ModernResultLoop::handle(const TranscriberResult& result) {
  if (result.is_final) {
    // Every final text joins the committed text, also the one that closes an
    // utterance that already woke the helper: it is then matched on its own
    // text, and the debounce alone decides whether it wakes again.
    committed_text_ = last_characters(committed_text_ + result.text, kCommittedCharacters);
    suppress_until_final_ = false;
  }
  const std::string display_text =
      result.is_final ? committed_text_ : committed_text_ + result.text;
  if (suppress_until_final_) {
    matcher_.print_tail(display_text);
    return;
  }
  if (!matcher_.matches_transcript(display_text)) {
    suppress_until_final_ = false;
    return;
  }
  if (matcher_.fire_wake_if_due()) {
    committed_text_.clear();
    suppress_until_final_ = !result.is_final;
  } else {
    suppress_until_final_ = false;
  }
}

}  // namespace merrowin::wake
