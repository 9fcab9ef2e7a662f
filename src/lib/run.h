#pragma once

#include <string>

namespace merrowin {

// What only the stand-in build sets (its own main reads them from the command
// line); the production executable runs with the defaults.
struct RunOptions {
  // "http://127.0.0.1:PORT": every hosted service is the stand-in at this address.
  std::string service_base;
  // Base64 of the minisign public key the stand-in's release feed signs with.
  std::string updater_pubkey;
};

// Assembles the application and runs its event loop until it exits.
void run(const RunOptions& options = {});

}  // namespace merrowin
