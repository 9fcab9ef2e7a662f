#pragma once
// One copy of the app per user session. The first start owns the app's
// identifier as a name on the session bus; a later start asks that copy to
// show itself and ends before it has opened or written anything of its own.

#include <functional>
#include <string>

namespace merrowin::framework {

enum class InstanceClaim {
  First,        // this start owns the name (or there is no session bus to ask)
  AnotherRuns,  // another copy owns it and was asked to show itself
};

// `on_activate` runs in this thread's main loop whenever a later start asks
// this copy to show itself; it lives for the life of the process.
InstanceClaim claim_single_instance(const std::string& identifier,
                                    std::function<void()> on_activate);

}  // namespace merrowin::framework
