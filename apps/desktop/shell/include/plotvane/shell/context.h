// What the application hands the shell to build itself from: identity, the windows to
// create at start, the deep-link schemes, the origin its pages are served under and a
// source of the front end's assets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plotvane/shell/capabilities.h"
#include "plotvane/shell/window.h"

namespace plotvane::shell {

// Serves the application's own pages: bytes for an exact key ("/index.html").
using AssetSource = std::function<std::optional<std::vector<uint8_t>>(const std::string& key)>;

// A window icon as 32-bit RGBA rows, top row first.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Context {
  std::string identifier;  // names the per-user folders
  std::string product_name;
  std::string version;
  std::vector<WindowSpec> windows;  // created by the shell before the set-up hook
  std::vector<std::string> deep_link_schemes;
  std::string origin = "plotvane-app://localhost";  // the application's own origin
  AssetSource assets;
  // Scripts every page of the origin gets before its own, in order.
  std::vector<std::string> global_scripts;
  // Called once while the app is built; without it every "plugin:" call is refused.
  std::function<PermissionAuthority()> build_runtime_authority;
  std::optional<WindowIcon> default_window_icon;
  // Largest raw IPC body accepted; a larger one is refused before it is read.
  uint64_t max_raw_body = 2ull << 30;
  // Longest wait for the next bytes of a request body that is still arriving (not a limit
  // on the whole body): past it the request fails and its connection is closed.
  std::chrono::milliseconds body_stall_limit{30000};
};

}  // namespace plotvane::shell
