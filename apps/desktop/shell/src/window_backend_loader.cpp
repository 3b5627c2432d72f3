// Opens the window backend's module, which sits beside the executable both in the build
// folder and in the installed application folder.
#include <filesystem>
#include <memory>
#include <string>

#include "plotvane/platform/process_list.h"
#include "plotvane/platform/shared_library.h"
#include "plotvane/shell/backend.h"
#include "plotvane/shell/window_backend_entry.h"

namespace plotvane::shell {

std::unique_ptr<Backend> make_window_backend(std::string& why) {
#ifndef PLOTVANE_WINDOW_BACKEND_MODULE
  why = "this build has no window backend";
  return nullptr;
#else
  auto exe = platform::own_executable_path();
  if (!exe) {
    why = "the window backend cannot be found: " + exe.error().message();
    return nullptr;
  }
  const std::string path = (exe->parent_path() / PLOTVANE_WINDOW_BACKEND_MODULE).string();
  // Stays loaded for the life of the process: the backend's code is in it.
  static std::unique_ptr<platform::SharedLibrary> module;
  if (!module) module = std::make_unique<platform::SharedLibrary>(path.c_str());
  decltype(&plotvane_create_window_backend) entry = nullptr;
  if (!module->loaded() || !module->bind(entry, kWindowBackendEntry)) {
    why = "the window backend cannot be loaded: " + module->error();
    return nullptr;
  }
  return std::unique_ptr<Backend>(entry(why));
#endif
}

}  // namespace plotvane::shell
