/*
 * Keeps shared resources under numeric ids until they are taken or closed. Ids count upward,
 * skipping 0 and those still in use, so a wrapped counter cannot hand out a live one. Closing
 * happens after the mutex is released, so a resource's close() may call back into the table.
 */
#include "plotvane/shell/resources.h"

namespace plotvane::shell {

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  while (next_ == 0 || entries_.contains(next_)) ++next_;
  uint32_t id = next_++;
  entries_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  auto resource = std::move(it->second);
  entries_.erase(it);
  return resource;
}

bool ResourceTable::close(uint32_t id) {
  auto resource = take(id);
  if (!resource) return false;
  resource->close();
  return true;
}

void ResourceTable::close_all() {
  // The swap empties the table at once; anything added while these close stays in it.
  std::map<uint32_t, std::shared_ptr<Resource>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (auto& [id, resource] : entries) resource->close();
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace plotvane::shell
