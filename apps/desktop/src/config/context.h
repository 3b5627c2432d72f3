// The generated application context: everything about the application that is fixed
// when it is built (identity, the window "main", the front end and its files, packaging,
// plugin settings, the package information, the script API the pages get and the
// builder of the permission authority). Nothing of it is read from disk at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/asset_table.h"
#include "errors/desktop_error.h"
#include "plotvane/shell/capabilities.h"
#include "plotvane/shell/context.h"
#include "plotvane/shell/web_url.h"

namespace plotvane::app {

inline constexpr std::string_view kIdentifier = "com.harvolin.plotvane";
inline constexpr std::string_view kProductName = "Plotvane";
inline constexpr std::string_view kVersion = "4.6.0";
inline constexpr std::string_view kDeepLinkScheme = "plotvane";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kDistFolder = "../dist";
inline constexpr std::string_view kUpdaterPath = "/api/desktop-updates";

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

// One configured window with every setting it is created with; "not set" is nullopt.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a page of the application's own front end
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = false;
  bool center = false;
  std::optional<double> x, y;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false, visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<std::string> theme;
  bool shadow = true;
  std::vector<std::string> window_effects;  // in order
  bool window_effects_interactive = false;
  Rgba background_color;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
  std::optional<bool> devtools, background_throttling;
  bool javascript_disabled = false;
  std::string scroll_bar_style = "default";
  bool general_autofill_enabled = true;
  std::string title_bar_style;
  double traffic_light_x = 0, traffic_light_y = 0;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  bool allow_link_preview = true, disable_input_accessory_view = false;
  bool limit_navigations_to_app_bound_domains = false;
};

struct FrontendSource {
  shell::url::WebUrl dev_url;  // development builds only
  std::string dist_dir;        // compiled in as the asset table
};

struct BundleConfig {
  std::vector<std::string> icons;                          // in order
  std::unordered_map<std::string, std::string> resources;  // source pattern -> target
  std::vector<std::string> external_bin;                   // companion programs, in order
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;  // no policy
  FrontendSource build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins;  // plugin name -> settings
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, "" when absent
  std::string build;  // build metadata, "" when absent
  bool operator==(const SemVer&) const = default;
};
// MAJOR.MINOR.PATCH[-PRE][+BUILD]; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the package name
};

struct AppContext {
  AppConfig config;
  FrontendAssetTable assets;
  std::optional<shell::WindowIcon> default_window_icon;
  PackageInfo package_info;
  std::function<shell::PermissionAuthority()> build_runtime_authority;
  std::vector<std::string> global_script_api;  // core script first, then one per plugin
};

// The icon of the executable: what the window system says a large icon measures, and
// the loader of the embedded icon at a size. Tests inject both.
struct IconSource {
  std::function<std::pair<int, int>()> metrics;
  std::function<Result<shell::WindowIcon>(int width, int height)> load;
};
// Loads at a size from the pixels the build decoded when it holds that size (the size a
// start asks for), and through decode_app_icon otherwise.
IconSource default_icon_source();
// The embedded icon at a size, decoded by the system's image decoder (opened on first use).
Result<shell::WindowIcon> decode_app_icon(int width, int height);

// The updater's verification key: base64 (no padding) of a two-line key file.
std::string_view updater_pubkey();
std::string updater_endpoint();

Result<AppContext> generate_context(FrontendAssetTable assets);
Result<AppContext> generate_context(FrontendAssetTable assets, const IconSource& icons);

// What the shell runs with: the identity, the windows to create, the origin's asset
// source over the table, the deep-link schemes, the scripts, the icon and the authority.
shell::Context shell_context(AppContext context);

}  // namespace plotvane::app
