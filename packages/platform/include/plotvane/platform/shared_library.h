// A system library opened on first use rather than by the loader at start, so that a
// program pulls in what only some of its commands need (the HTTPS client, the secret
// store) when one of those commands runs.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::platform {

class SharedLibrary {
 public:
  // Opens `soname` (a name such as "libcurl.so.4", found the loader's way, or a path).
  // The library stays loaded for the life of the process. Never throws: loaded() says
  // whether it worked and error() carries the loader's text otherwise.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The address of `name` in the library or in the libraries it depends on; nullptr
  // when it is missing (then error() names it).
  void* symbol(const char* name);

  // Sets `slot` (a pointer typed after the library's declaration, such as
  // decltype(&curl_easy_init)) to `name`; false when the symbol is missing.
  template <typename F>
  bool bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(symbol(name));
    return slot != nullptr;
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace plotvane::platform
