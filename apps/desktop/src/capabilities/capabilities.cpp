/*
 * Turns a constant table of module commands into the capability set from which the shell's
 * permission authority is built. Each table row becomes a key with one or more grants, and the
 * HTTP commands' second grants point by id to URL scope lists added afterwards. The file system
 * and opener scopes are filed under the plugin's name instead and need no id. The table, the id
 * list and the loop that creates the scopes depend on each other and have to be changed together.
 */
#include "capabilities/capabilities.h"

#include <fmt/format.h>

#include <utility>

#ifndef PLOTVANE_WEB_DOMAIN
// The four domains can be defined by the build; these values apply where it does not define them.
#define PLOTVANE_WEB_DOMAIN "plotvane.com"
#endif
#ifndef PLOTVANE_FUNCTION_DOMAIN
#define PLOTVANE_FUNCTION_DOMAIN "functions.region-1.cloud.test"
#endif
#ifndef PLOTVANE_STORAGE_DOMAIN
#define PLOTVANE_STORAGE_DOMAIN "cloud.test"
#endif
#ifndef PLOTVANE_CLOUD_WEB_DOMAIN
#define PLOTVANE_CLOUD_WEB_DOMAIN "cloud-web.test"
#endif

namespace plotvane::app {

namespace {

// A row that gives just the command gets one grant, so {"open"} makes one and {"fetch", 2} makes
// two.
struct Granted {
  const char* command;
  int grants = 1;
};

// The name becomes the part of the key between "plugin:" and the bar.
struct Module {
  const char* name;
  std::vector<Granted> commands;
};

// Module or plugin, then its granted commands with their number of grants. The second
// grant of each HTTP command carries that command's URL scope (ids 1 to 5).
const std::vector<Module>& granted_table() {
  // Built on the first call and shared by reference from then on.
  static const std::vector<Module> table = {
      {"app",
       {{"bundle_type"},
        {"identifier"},
        {"name"},
        {"register_listener"},
        {"remove_listener"},
        {"supports_multiple_windows"},
        {"toolkit_version"},
        {"version"}}},
      {"deep-link", {{"get_current", 2}}},
      {"dialog", {{"message", 4}, {"open", 2}, {"save", 2}}},
      {"event", {{"emit", 2}, {"emit_to", 2}, {"listen", 2}, {"unlisten", 2}}},
      {"fs",
       {{"exists"},
        {"mkdir", 2},
        {"open"},
        {"read_dir"},
        {"read_file"},
        {"read_text_file_lines"},
        {"read_text_file_lines_next", 2},
        {"remove"},
        {"write"},
        {"write_file"}}},
      {"http",
       {{"fetch", 2},
        {"fetch_cancel", 2},
        {"fetch_cancel_body", 2},
        {"fetch_read_body", 2},
        {"fetch_send", 2}}},
      {"image", {{"from_bytes"}, {"from_path"}, {"new"}, {"rgba"}, {"size"}}},
      {"log", {{"log"}}},
      {"menu",
       {{"append"},
        {"create_default"},
        {"get"},
        {"insert"},
        {"is_checked"},
        {"is_enabled"},
        {"items"},
        {"new"},
        {"popup"},
        {"prepend"},
        {"remove"},
        {"remove_at"},
        {"set_accelerator"},
        {"set_as_app_menu"},
        {"set_as_help_menu_for_nsapp"},
        {"set_as_window_menu"},
        {"set_as_windows_menu_for_nsapp"},
        {"set_checked"},
        {"set_enabled"},
        {"set_icon"},
        {"set_text"},
        {"text"}}},
      {"opener", {{"open_url"}, {"reveal_items_in_dir"}}},
      {"os",
       {{"arch"},
        {"exe_extension"},
        {"family"},
        {"locale"},
        {"os_type"},
        {"platform"},
        {"version"}}},
      {"path",
       {{"basename"},
        {"dirname"},
        {"extname"},
        {"is_absolute"},
        {"join"},
        {"normalize"},
        {"resolve"},
        {"resolve_directory"}}},
      {"resources", {{"close"}}},
      {"store",
       {{"clear"},
        {"delete"},
        {"entries"},
        {"get"},
        {"get_store"},
        {"has"},
        {"keys"},
        {"length"},
        {"load"},
        {"reload"},
        {"reset"},
        {"save"},
        {"set"},
        {"values"}}},
      {"tray",
       {{"get_by_id"},
        {"new"},
        {"remove_by_id"},
        {"set_icon"},
        {"set_icon_as_template"},
        {"set_icon_with_as_template"},
        {"set_menu"},
        {"set_show_menu_on_left_click"},
        {"set_temp_dir_path"},
        {"set_title"},
        {"set_tooltip"},
        {"set_visible"}}},
      {"updater", {{"check"}, {"download"}, {"download_and_install"}, {"install"}}},
      {"webview",
       {{"get_all_webviews"},
        {"internal_toggle_devtools", 2},
        {"webview_position"},
        {"webview_size"}}},
      {"window",
       {{"activity_name", 2},
        {"available_monitors", 2},
        {"close"},
        {"create"},
        {"current_monitor", 2},
        {"cursor_position", 2},
        {"get_all_windows", 2},
        {"inner_position", 2},
        {"inner_size", 2},
        {"internal_toggle_maximize", 2},
        {"is_always_on_top", 2},
        {"is_closable", 2},
        {"is_decorated", 2},
        {"is_enabled", 2},
        {"is_focused", 2},
        {"is_fullscreen", 3},
        {"is_maximizable", 2},
        {"is_maximized", 2},
        {"is_minimizable", 2},
        {"is_minimized", 2},
        {"is_resizable", 2},
        {"is_visible", 2},
        {"minimize"},
        {"monitor_from_point", 2},
        {"outer_position", 2},
        {"outer_size", 2},
        {"primary_monitor", 2},
        {"scale_factor", 2},
        {"scene_identifier", 2},
        {"set_focus"},
        {"set_fullscreen"},
        {"start_dragging"},
        {"start_resize_dragging"},
        {"theme", 2},
        {"title", 2},
        {"unminimize"}}},
  };
  return table;
}

// Scope ids of the HTTP commands' second grants.
const std::pair<const char*, uint64_t> kHttpScopes[] = {
    {"plugin:http|fetch", 1},
    {"plugin:http|fetch_cancel", 2},
    {"plugin:http|fetch_send", 3},
    {"plugin:http|fetch_read_body", 4},
    {"plugin:http|fetch_cancel_body", 5},
};

// Makes a scope value with a single pair, for example the kind "url" with the pattern "tel:*".
shell::ScopeValue entry(const char* kind, std::string pattern) {
  return shell::ScopeValue{{kind, std::move(pattern)}};
}

}  // namespace

// The order of the initialisers must follow the order of the struct's fields: all four are plain
// strings, so a swap would still compile.
const ScopeDomains& scope_domains() {
  static const ScopeDomains domains{PLOTVANE_WEB_DOMAIN, PLOTVANE_FUNCTION_DOMAIN,
                                    PLOTVANE_STORAGE_DOMAIN, PLOTVANE_CLOUD_WEB_DOMAIN};
  return domains;
}

// The patterns are made anew on each call, so a caller may move the strings out. Each configured
// domain is put behind a "*." wildcard, while the callback and localhost patterns are fixed.
std::vector<std::string> http_scope_urls() {
  const ScopeDomains& d = scope_domains();
  return {
      "plotvane://auth/callback",
      fmt::format("https://*.{}/*", d.web),
      fmt::format("https://*.{}/*", d.functions),
      "http://localhost:*/*",
      "ws://localhost:*/*",
      fmt::format("https://*.{}/*", d.storage),
      fmt::format("https://*.{}/*", d.cloud_web),
  };
}

// Returns a fresh set on each call. Grants come first, then the command scopes they refer to by
// id, then the scopes of whole plugins.
shell::ResolvedCapabilities resolved_capabilities() {
  shell::ResolvedCapabilities set;
  // The table is in ascending byte order of the keys it makes, so the map is filled in order.
  for (const auto& module : granted_table()) {
    for (const auto& command : module.commands) {
      // The module "http" and the command "fetch" give "plugin:http|fetch", the spelling that
      // kHttpScopes has to match exactly.
      std::string key = fmt::format("plugin:{}|{}", module.name, command.command);
      std::vector<shell::CommandGrant> grants;
      // All grants of a command start out with the same context and windows; a scope id is the one
      // thing that can tell them apart.
      for (int i = 0; i < command.grants; ++i) {
        shell::CommandGrant grant;
        grant.context.kind = shell::GrantContext::Kind::local;
        grant.windows = {"main", "window-*"};
        grants.push_back(std::move(grant));
      }
      for (const auto& [http_key, id] : kHttpScopes) {
        // Index 1 is the second grant. An HTTP command listed with fewer than two grants would
        // make at() throw here, so its table row must keep the 2.
        if (key == http_key) grants.at(1).scope_id = id;
      }
      // The key is moved last because the scope lookup above still reads it.
      set.granted_commands.emplace(std::move(key), std::move(grants));
    }
  }

  // Creates one list for each id in kHttpScopes. An id of 6 added there needs a higher bound here,
  // or its grant would refer to a list that does not exist.
  for (uint64_t id = 1; id <= 5; ++id) {
    shell::ScopeLists lists;
    // Each id gets its own copy of the seven patterns, 35 entries over the five lists.
    for (auto& url : http_scope_urls()) lists.allow.push_back(entry("url", std::move(url)));
    set.command_scopes.emplace(id, std::move(lists));
  }

  shell::ScopeLists fs;
  for (const char* path :
       {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG", "$APPCONFIG",
        "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
        "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**", "$TEMP/plotvane-share",
        "$TEMP/plotvane-share/**", "$TEMP/*"}) {
    fs.allow.push_back(entry("path", path));
  }
  fs.deny.push_back(entry("path", "$APPLOCALDATA/EBWebView/**"));
  set.plugin_scopes.emplace("fs", std::move(fs));

  shell::ScopeLists opener;
  // Unlike the HTTP scope, these patterns name no domain, just the kinds of address.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    opener.allow.push_back(entry("url", url));
  }
  set.plugin_scopes.emplace("opener", std::move(opener));

  // Every key made above begins with "plugin:", so the application's own commands, such as
  // get_bearer_token, have no grant in this set.
  set.gates_app_commands = false;
  return set;
}

shell::PermissionAuthority build_runtime_authority() {
  return shell::PermissionAuthority(resolved_capabilities());
}

}  // namespace plotvane::app
