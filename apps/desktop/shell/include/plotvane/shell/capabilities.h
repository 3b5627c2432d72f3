// The permission side of the shell: which module and plugin commands ("plugin:fs|exists")
// a window may call, and the URL and path scopes they run with. The application hands
// the shell a builder of its authority; the shell admits every "plugin:" call at its IPC
// entry against it, before any code of the module or plugin runs.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct GrantContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string remote_url;  // a URL pattern, for remote
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::optional<uint64_t> scope_id;
};

// One scope entry: {"url": pattern} or {"path": pattern}; keys kept in ascending order.
using ScopeValue = nlohmann::json;

struct ScopeLists {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct ResolvedCapabilities {
  std::map<std::string, std::vector<CommandGrant>> granted_commands;
  std::map<std::string, std::vector<CommandGrant>> refused_commands;
  std::map<uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> plugin_scopes;
  bool gates_app_commands = false;
};

// "*" any run of characters (none included), "?" one character, "[...]" one of a set;
// everything else stands for itself.
bool label_matches(std::string_view pattern, std::string_view label);

// The caller of one command: whether its page is the application's own (the origin)
// and the labels of its window and webview.
struct Caller {
  bool local = false;
  std::string remote_url;  // the page's URL when not local
  std::string window;
  std::string webview;
};

// The scopes an admitted call runs with: the command scopes of every matching grant and
// the plugin scope of its plugin, allow lists and deny lists joined.
struct CallScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  // Inside when an allow entry's "url" matches and no deny entry's does.
  bool url_allowed(std::string_view url) const;
};

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  explicit PermissionAuthority(ResolvedCapabilities capabilities)
      : capabilities_(std::move(capabilities)) {}

  const ResolvedCapabilities& capabilities() const { return capabilities_; }
  // Nothing when the key is not granted to this caller (or refused explicitly).
  std::optional<CallScope> admit(std::string_view key, const Caller& caller) const;

 private:
  ResolvedCapabilities capabilities_;
};

// "plugin:fs|exists" -> "fs"; "" when the key has no such form.
std::string_view plugin_of(std::string_view key);

// The rejections of the IPC entry.
std::string command_not_allowed_text(std::string_view key);
std::string command_not_available_text(std::string_view key);

}  // namespace plotvane::shell
