// A process-wide mutex that remembers a holder that left by an exception: when a
// guard is destroyed while an exception unwinds through its scope, the mutex is marked
// broken for good. Callers check broken() on the guard right after locking and refuse
// their work once it is set.
#pragma once

#include <atomic>
#include <mutex>

namespace plotvane::platform {

class BreakableMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    // Whether the mutex was already broken when this guard took it.
    bool broken() const { return broken_at_entry_; }

   private:
    friend class BreakableMutex;
    explicit Guard(BreakableMutex& mutex);
    BreakableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool broken_at_entry_;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }
  bool is_broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace plotvane::platform
