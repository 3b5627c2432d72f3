/*
 * Hands each event to the observers in the order they registered, calling them from a copy made
 * under the mutex, so that an observer may add or remove observers from inside its call without
 * locking the same mutex twice.
 */
#include "plotvane/shell/backend.h"

namespace plotvane::shell {

void HeadlessBackend::deliver_event(const std::string& webview, const std::string& event,
                                    const std::string& payload_json) {
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : observers_) observers.push_back(entry.second);
  }
  for (const auto& observer : observers) observer(webview, event, payload_json);
}

int HeadlessBackend::add_observer(Observer observer) {
  std::lock_guard lock(mutex_);
  int id = next_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void HeadlessBackend::remove_observer(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace plotvane::shell
