// The stand-in build: the same app, with pages whose content-security policy
// allows the loopback stand-ins (devserver/), and one more option that points
// every hosted service at one of them:
//
//   ravomerrowin-stand-ins --service-base http://127.0.0.1:PORT [--updater-pubkey BASE64]
//
// Production builds have no such option: their service addresses are build settings.
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

#include "lib/run.h"

namespace {

bool take(std::string_view name, int argc, char** argv, int& i, std::string& out) {
  std::string_view arg = argv[i];
  if (arg == name && i + 1 < argc) {
    out = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    out = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  merrowin::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (take("--service-base", argc, argv, i, options.service_base)) continue;
    if (take("--updater-pubkey", argc, argv, i, options.updater_pubkey)) continue;
  }
  // Only a loopback stand-in: the pages' policy allows nothing else.
  static const std::regex loopback(R"(^http://127\.0\.0\.1:([1-9][0-9]{0,4})$)");
  if (!options.service_base.empty() && !std::regex_match(options.service_base, loopback)) {
    std::fprintf(stderr, "ravomerrowin-stand-ins: --service-base must be http://127.0.0.1:PORT\n");
    return 2;
  }
  static const std::regex base64(R"(^[A-Za-z0-9+/=]{1,400}$)");
  if (!options.updater_pubkey.empty() && !std::regex_match(options.updater_pubkey, base64)) {
    std::fprintf(stderr, "ravomerrowin-stand-ins: --updater-pubkey must be Base64\n");
    return 2;
  }
  if (options.service_base.empty())
    std::fprintf(stderr, "ravomerrowin-stand-ins: no --service-base; the hosted services are out of reach\n");
  merrowin::run(options);
}
