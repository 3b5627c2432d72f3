/*
 * Decides whether a caller may run a command, and which URLs the admitted call may use.
 * PermissionAuthority::admit checks the refusing grants, then the granting ones, matching each
 * against the caller's origin and its window or webview label. The scope lists of the matching
 * grants and of the plugin are merged into a CallScope, which the command then asks about a URL.
 * Nothing is stored between calls.
 */
#include "plotvane/shell/capabilities.h"

#include <fmt/format.h>
#include <fnmatch.h>

#include "plotvane/shell/url_pattern.h"

namespace plotvane::shell {

namespace {

// The origin must fit first: a local grant never covers a remote caller, nor a remote grant a
// local one. After that one matching window or webview pattern is enough, and a grant that lists
// neither matches nobody.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context.kind == GrantContext::Kind::local) {
    if (!caller.local) return false;
  } else if (caller.local || !url_pattern_matches(grant.context.remote_url, caller.remote_url)) {
    return false;
  }
  for (const auto& pattern : grant.windows) {
    if (label_matches(pattern, caller.window)) return true;
  }
  for (const auto& pattern : grant.webviews) {
    if (label_matches(pattern, caller.webview)) return true;
  }
  return false;
}

bool any_url(const std::vector<ScopeValue>& entries, std::string_view url) {
  for (const auto& entry : entries) {
    auto it = entry.find("url");
    // Entries without a `url` string are passed over, so they neither allow nor deny anything.
    if (it != entry.end() && it->is_string() && url_pattern_matches(it->get<std::string>(), url)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// fnmatch reads C strings and would stop at an embedded NUL, comparing only the part before it, so
// such input never matches. As an example, `main-*` matches `main-2` but not `main`.
bool label_matches(std::string_view pattern, std::string_view label) {
  std::string p(pattern), l(label);
  if (p.find('\0') != std::string::npos || l.find('\0') != std::string::npos) return false;
  return ::fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

// A deny entry wins over an allow entry, and an empty allow list permits no URL.
bool CallScope::url_allowed(std::string_view url) const {
  return any_url(allow, url) && !any_url(deny, url);
}

// With the prefix `plugin:`, the key `plugin:opener|open_url` gives `opener`. The result is a view
// into the caller's key and must not outlive it.
std::string_view plugin_of(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return {};
  key.remove_prefix(kPluginPrefix.size());
  size_t bar = key.find('|');
  if (bar == std::string_view::npos) return {};
  return key.substr(0, bar);
}

std::optional<CallScope> PermissionAuthority::admit(std::string_view key,
                                                    const Caller& caller) const {
  std::string k(key);
  if (auto refused = capabilities_.refused_commands.find(k);
      refused != capabilities_.refused_commands.end()) {
    // One matching refusal settles the call, however many grants would admit it.
    for (const auto& grant : refused->second) {
      if (grant_matches(grant, caller)) return std::nullopt;
    }
  }
  auto it = capabilities_.granted_commands.find(k);
  if (it == capabilities_.granted_commands.end()) return std::nullopt;
  CallScope scope;
  bool admitted = false;
  // Does not stop at the first match, because each matching grant may add its own scope entries. A
  // grant without a scope id still admits the call.
  for (const auto& grant : it->second) {
    if (!grant_matches(grant, caller)) continue;
    admitted = true;
    if (!grant.scope_id) continue;
    auto lists = capabilities_.command_scopes.find(*grant.scope_id);
    if (lists == capabilities_.command_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), lists->second.allow.begin(), lists->second.allow.end());
    scope.deny.insert(scope.deny.end(), lists->second.deny.begin(), lists->second.deny.end());
  }
  if (!admitted) return std::nullopt;
  if (auto lists = capabilities_.plugin_scopes.find(std::string(plugin_of(key)));
      lists != capabilities_.plugin_scopes.end()) {
    scope.allow.insert(scope.allow.end(), lists->second.allow.begin(), lists->second.allow.end());
    scope.deny.insert(scope.deny.end(), lists->second.deny.begin(), lists->second.deny.end());
  }
  return scope;
}

std::string command_not_allowed_text(std::string_view key) {
  return fmt::format("Command {} not allowed", key);
}

std::string command_not_available_text(std::string_view key) {
  return fmt::format("Command {} is not available in this shell", key);
}

}  // namespace plotvane::shell
