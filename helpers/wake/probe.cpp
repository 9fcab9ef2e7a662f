/*
 * Writes its findings line by line, from the system and the permission to the older recognizer and
 * then the newer path. The newer path is asked in steps, each needed by the next: the locale, a
 * transcriber for it, then that transcriber's assets.
 */
#include "probe.h"

#include <sys/utsname.h>

#include <fstream>

namespace merrowin::wake {
namespace {

std::string distribution_name() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 makes this a prefix test. The 12 below is the prefix's
    // length, so PRETTY_NAME="Some Linux 1" gives Some Linux 1 once its quotes are cut.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string system_version_text() {
  utsname names{};
  std::string kernel = uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "";
  std::string distribution = distribution_name();
  std::string text = distribution.empty() ? kernel : distribution + " (" + kernel + ")";
  // A line break inside the text would split the PROBE line that carries it.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void run_probe(LineSink& out, int auth_status, const RecognizerFactory& make_recognizer,
               SpeechAnalysisPlatform& speech) {
  out.write_line("PROBE macos=" + system_version_text());
  out.write_line("PROBE auth=" + auth_string(auth_status));
  if (auto recognizer = make_recognizer()) {
    out.write_line(std::string("PROBE legacy_ondevice=") +
                   bool_text(recognizer->supports_on_device_recognition()) +
                   " legacy_available=" + bool_text(recognizer->is_available()));
  } else {
    out.write_line("PROBE legacy_recognizer=nil");
  }
  const bool supported = locale_supported(speech.supported_locales(), kWakeLocale);
  out.write_line(std::string("PROBE modern_supported=") + bool_text(supported));
  if (!supported) return;
  const auto transcriber = speech.make_transcriber(kWakeLocale);
  const AssetRequestAnswer answer = speech.asset_installation_request(*transcriber);
  if (answer.error) {
    out.write_line("PROBE modern_asset_check_error=" + error_detail(*answer.error));
  } else {
    // No error and no request means there is nothing left to install, hence true.
    out.write_line(std::string("PROBE modern_assets_installed=") + bool_text(answer.request == nullptr));
  }
}

}  // namespace merrowin::wake
