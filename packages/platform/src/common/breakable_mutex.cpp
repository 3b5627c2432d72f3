#include "plotvane/platform/breakable_mutex.h"

#include <exception>

namespace plotvane::platform {

BreakableMutex::Guard::Guard(BreakableMutex& mutex)
    : mutex_(mutex),
      lock_(mutex.mutex_),
      exceptions_at_entry_(std::uncaught_exceptions()),
      broken_at_entry_(mutex.broken_.load()) {}

BreakableMutex::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this holder is leaving
  // by unwinding.
  if (std::uncaught_exceptions() > exceptions_at_entry_) mutex_.broken_.store(true);
}

}  // namespace plotvane::platform
