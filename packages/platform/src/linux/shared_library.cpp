/*
 * Loads a shared library at run time and looks up its symbols, keeping the first error text in the
 * object.
 */
#include "plotvane/platform/shared_library.h"

#include <dlfcn.h>

namespace plotvane::platform {

SharedLibrary::SharedLibrary(const char* soname) {
  // RTLD_NOW makes unresolved functions fail here and not at their first call.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = ::dlerror();
    error_ = text != nullptr ? text : std::string("cannot open ") + soname;
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // Later misses keep the first text, so a caller can look up several names before checking.
  if (address == nullptr && error_.empty()) error_ = std::string("missing symbol ") + name;
  return address;
}

}  // namespace plotvane::platform
