#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace merrowin::wake {

// A callback that one thread replaces while another calls it: a reader takes
// its own reference under a short lock and calls it outside the lock, so a
// replacement may release the old callback at any time.
template <typename Callback>
class CallbackSlot {
 public:
  void set(Callback callback) {
    auto fresh = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::lock_guard lock(mutex_);
    current_.swap(fresh);
  }
  void clear() { set(Callback{}); }
  std::shared_ptr<const Callback> get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Callback> current_;
};

}  // namespace merrowin::wake
