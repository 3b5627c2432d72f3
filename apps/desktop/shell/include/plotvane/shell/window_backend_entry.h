// The window backend lives in a module of its own, opened only when a window is made, so
// that a headless process never maps the toolkit and its web view. The module takes the
// shell's own symbols from the program that opens it and exports this one entry.
#pragma once

#include <string>

namespace plotvane::shell {

class Backend;

// A new window backend (the caller owns it), or nullptr with the reason in `why`.
extern "C" Backend* plotvane_create_window_backend(std::string& why);
inline constexpr const char* kWindowBackendEntry = "plotvane_create_window_backend";

}  // namespace plotvane::shell
