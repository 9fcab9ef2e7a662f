#pragma once
// Waiting for the pointer to move, so that whoever follows it can rest while
// it rests instead of asking the window system where it is many times a second.

#include <chrono>
#include <memory>

#include "base/result.h"

namespace merrowin::platform {

class PointerMotion {
 public:
  virtual ~PointerMotion() = default;
  // Blocks until the pointer moves (or moved since the last call) or `timeout`
  // passes; true when it moved.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

// Fails where the window system cannot report motion; the caller then polls.
Result<std::unique_ptr<PointerMotion>> open_pointer_motion();

}  // namespace merrowin::platform
