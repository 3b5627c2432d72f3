// What the application hands the shell to build itself from: identity, the windows to
// create at start, the deep-link schemes, the origin its pages are served under and a
// source of the front end's assets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plotvane/shell/window.h"

namespace plotvane::shell {

// Serves the application's own pages: bytes for an exact key ("/index.html").
using AssetSource = std::function<std::optional<std::vector<uint8_t>>(const std::string& key)>;

struct Context {
  std::string identifier;  // names the per-user folders
  std::string product_name;
  std::string version;
  std::vector<WindowSpec> windows;  // created by the shell before the set-up hook
  std::vector<std::string> deep_link_schemes;
  std::string origin = "plotvane-app://localhost";  // the application's own origin
  AssetSource assets;
  // Largest raw IPC body accepted; a larger one is refused before it is read.
  uint64_t max_raw_body = 2ull << 30;
};

}  // namespace plotvane::shell
