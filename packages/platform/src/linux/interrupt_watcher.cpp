#include "plotvane/platform/interrupt_watcher.h"

namespace plotvane::platform {

InterruptWatcher& InterruptWatcher::start() {
  static InterruptWatcher watcher;
  return watcher;
}
bool InterruptWatcher::started() { return false; }
void InterruptWatcher::set_exit_mode(InterruptExit) {}
InterruptWatcher::CancelRegistration::CancelRegistration(std::atomic<bool>*, std::function<void(int)>)
    : previous_flag_(nullptr) {}
InterruptWatcher::CancelRegistration::~CancelRegistration() = default;
InterruptWatcher::CancelRegistration InterruptWatcher::register_cancel(std::atomic<bool>& flag,
                                                                       std::function<void(int)> hook) {
  return CancelRegistration(&flag, std::move(hook));
}
int InterruptWatcher::last_signal() const { return 0; }

}  // namespace plotvane::platform
