// Per-webview table of native resources (upload handles and the like) addressed by
// u32 ids that the page holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace plotvane::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called when the resource is closed or its webview goes away.
  virtual void close() {}
};

class ResourceTable {
 public:
  // A fresh id, never 0 and never one in use.
  uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(uint32_t id) const;
  // Removes and closes; false when there is no such id.
  bool close(uint32_t id);
  // Removes without closing.
  std::shared_ptr<Resource> take(uint32_t id);
  void close_all();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Resource>> entries_;
  uint32_t next_ = 1;
};

}  // namespace plotvane::shell
