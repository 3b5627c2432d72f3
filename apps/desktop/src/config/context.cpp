/*
 * Builds the application's fixed description and turns it into what the shell runs with.
 * generate_context() fills an AppContext from constants, the asset table and an icon source;
 * shell_context() then consumes it, copying the identity and window settings and moving the
 * scripts, icon and authority builder. The icon comes from pixels decoded at build time when the
 * size matches, otherwise from gdk-pixbuf, loaded on demand. A missing icon is only logged,
 * whereas an unreadable development URL makes the whole context fail.
 */
#include "config/context.h"

#include "capabilities/capabilities.h"
#include "config/icon_decoder.h"
#include "plotvane/platform/product.h"
#include "plotvane/platform/shared_library.h"
#include "plotvane/platform/version.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/script_api.h"

// The updater's key and the site it asks; both are build settings.
#ifndef PLOTVANE_UPDATER_PUBKEY
#define PLOTVANE_UPDATER_PUBKEY                                                                \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJEQTIxRjg3ODg4N0U2NTkKUldSWjVvZUloeC" \
  "tpdlgzWm9mZ212NlFyWG5TQXcyVXBSeDR4RjdQOG1JM3p0a0FuVUtGTWF2OVAK"
#endif
#ifndef PLOTVANE_SITE_HOST
#define PLOTVANE_SITE_HOST "plotvane.com"
#endif

namespace plotvane::app {

namespace embedded {
extern const std::string_view kAppIcon;  // the executable's icon: 16 to 256 pixels
// kAppIcon decoded at the size a start asks for: width and height (4 bytes each,
// little-endian), then the RGBA rows.
extern const std::string_view kAppIconPixels;
}  // namespace embedded

namespace {

constexpr std::string_view kIconTarget = "native_lib";

// Settings not assigned here keep the defaults of WindowConfig, so the position, the maximum size
// and the theme stay unset.
WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindow);
  w.create = true;
  // Has no leading slash; the asset source in shell_context() adds one to a path that arrives in
  // this form.
  w.url = "index.html";
  w.drag_drop_enabled = false;
  w.center = false;
  w.width = 1400;
  w.height = 900;
  w.min_width = 800;
  w.min_height = 600;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.title = "";
  w.fullscreen = false;
  w.focus = w.focusable = true;
  w.transparent = true;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.no_redirection_bitmap = true;
  w.shadow = true;
  w.window_effects = {"mica", "acrylic"};
  w.window_effects_interactive = false;
  // Alpha 0 goes with the transparent flag above.
  w.background_color = Rgba{0, 0, 0, 0};
  w.incognito = false;
  w.zoom_hotkeys_enabled = w.browser_extensions_enabled = w.use_https_scheme = false;
  w.javascript_disabled = false;
  w.scroll_bar_style = "default";
  w.general_autofill_enabled = true;
  w.title_bar_style = "overlay";
  w.traffic_light_x = 16;
  w.traffic_light_y = 31;
  w.allow_link_preview = true;
  return w;
}

nlohmann::json deep_link_settings() {
  // Braces around a single string make a JSON array of one element, so "scheme" and "schemes" are
  // lists. shell_context() walks "desktop" and then "schemes", so both keys must keep their names
  // and nesting.
  nlohmann::json mobile = nlohmann::json::array();
  mobile.push_back({{"scheme", {std::string(kDeepLinkScheme)}}, {"appLink", false}});
  return {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}, {"mobile", mobile}};
}

nlohmann::json updater_settings() {
  return {{"pubkey", std::string(updater_pubkey())},
          {"endpoints", {updater_endpoint()}},
          {"windows", {{"installMode", "passive"}}}};
}

std::optional<shell::WindowIcon> default_window_icon(const IconSource& icons) {
  auto [width, height] = icons.metrics ? icons.metrics() : std::pair{0, 0};
  // Each side falls back on its own: metrics of 48 by 0 ask for 48 by 32, and a source without
  // metrics asks for 32 by 32.
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  auto icon =
      icons.load
          ? icons.load(width, height)
          : Result<shell::WindowIcon>(fail(DesktopError::failed(std::string("no icon loader"))));
  // The failure stops here as a warning, so the application can start without a default icon.
  if (!icon) {
    shell::log_warn(kIconTarget,
                    "failed to load the default window icon from the application icon resource: {}",
                    icon.error());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  auto version = platform::parse_version(text, platform::VersionReading::package);
  if (!version) return std::nullopt;
  // An absent pre-release or build part becomes an empty string, so "4.6.0" gives 4, 6, 0 and two
  // empty texts.
  return SemVer{version->numbers[0], version->numbers[1], version->numbers[2],
                version->prerelease.value_or(""), version->build.value_or("")};
}

std::string_view updater_pubkey() {
  return PLOTVANE_UPDATER_PUBKEY;
}

std::string updater_endpoint() {
  return std::string("https://") + PLOTVANE_SITE_HOST + std::string(kUpdaterPath);
}

namespace {

// Returns the build's pixels only for exactly the size they were decoded at; it does not scale.
// Any mismatch gives nullopt, which sends the caller to the real decoder.
std::optional<shell::WindowIcon> predecoded_icon(int width, int height) {
  std::string_view data = embedded::kAppIconPixels;
  auto word = [&data](size_t at) {
    uint32_t value = 0;
    // The step through uint8_t stops a byte of 128 or more from being sign-extended where char is
    // signed and filling the upper bits.
    for (size_t i = 0; i < 4; ++i)
      value |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
    return value;
  };
  // The length test comes first because word() reads eight bytes unchecked. For 32 by 32 the data
  // must hold 8 + 32 * 32 * 4 = 4104 bytes, so a cut or padded block is refused too.
  if (data.size() < 8 || word(0) != static_cast<uint32_t>(width) ||
      word(4) != static_cast<uint32_t>(height) ||
      data.size() - 8 != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return std::nullopt;
  }
  shell::WindowIcon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.assign(data.begin() + 8, data.end());
  return icon;
}

}  // namespace

Result<shell::WindowIcon> decode_app_icon(int width, int height) {
  // Opened on the first call only: a start asks for the size the build decoded.
  static platform::SharedLibrary library("libgdk_pixbuf-2.0.so.0");
  // Bound once, on the first call, and kept for later ones. The library must be declared before
  // this table, because the initialiser binds through it.
  static const icon::PixbufApi api = [] {
    icon::PixbufApi api;
    library.bind(api.loader_new_with_type, "gdk_pixbuf_loader_new_with_type");
    library.bind(api.loader_set_size, "gdk_pixbuf_loader_set_size");
    library.bind(api.loader_write, "gdk_pixbuf_loader_write");
    library.bind(api.loader_close, "gdk_pixbuf_loader_close");
    library.bind(api.loader_get_pixbuf, "gdk_pixbuf_loader_get_pixbuf");
    library.bind(api.get_has_alpha, "gdk_pixbuf_get_has_alpha");
    library.bind(api.add_alpha, "gdk_pixbuf_add_alpha");
    library.bind(api.get_width, "gdk_pixbuf_get_width");
    library.bind(api.get_height, "gdk_pixbuf_get_height");
    library.bind(api.get_rowstride, "gdk_pixbuf_get_rowstride");
    library.bind(api.read_pixels, "gdk_pixbuf_read_pixels");
    library.bind(api.object_ref, "g_object_ref");
    library.bind(api.object_unref, "g_object_unref");
    library.bind(api.error_free, "g_error_free");
    return api;
  }();
  // Checked after the binding, so error text left by either the opening or the binds stops the
  // decoder before it calls through the table.
  if (!library.loaded() || !library.error().empty()) {
    return fail(DesktopError::failed(library.error()));
  }
  auto pixels = icon::decode_ico(api, embedded::kAppIcon, width, height);
  if (!pixels) return fail(DesktopError::failed(pixels.error()));
  // The size is the one the decoder reports, not the one asked for, so it agrees with the pixel
  // rows.
  return shell::WindowIcon{pixels->width, pixels->height, std::move(pixels->rgba)};
}

IconSource default_icon_source() {
  IconSource source;
  // A large icon of the desktop's default theme measures 32 pixels; the window system
  // scales it further for its own uses.
  source.metrics = [] { return std::pair{32, 32}; };
  // The build's pixels are tried first, which spares a usual start from opening the image library.
  source.load = [](int width, int height) -> Result<shell::WindowIcon> {
    if (auto icon = predecoded_icon(width, height)) return std::move(*icon);
    return decode_app_icon(width, height);
  };
  return source;
}

Result<AppContext> generate_context(FrontendAssetTable assets) {
  return generate_context(assets, default_icon_source());
}

// Does the work for both overloads; the icon source is a parameter so that it can be replaced.
Result<AppContext> generate_context(FrontendAssetTable assets, const IconSource& icons) {
  // The identifier is written in two places, and a difference between them stops the build.
  static_assert(kIdentifier == platform::product::kAppIdentifier);
  AppContext out;
  AppConfig& config = out.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  // This parse is the only step that makes the function return an error.
  auto dev = shell::url::parse_web_url(kDevServerUrl);
  if (!dev) return fail(DesktopError::failed("invalid development server URL"));
  config.build.dev_url = *dev;
  config.build.dist_dir = std::string(kDistFolder);
  config.bundle.icons = {"icons/icon.icns", "icons/32x32.png", "icons/128x128.png",
                         "icons/128x128@2x.png", "icons/icon.ico"};
  // emplace keeps the first target for a source pattern, so repeating a pattern further down would
  // have no effect.
  config.bundle.resources.emplace("thumbnail-renderer/*", "thumbnail-renderer/");
  config.bundle.resources.emplace("resources/python-runtime/", "python-runtime/");
  config.bundle.resources.emplace("resources/release-skills/*", "skills/");
  config.bundle.resources.emplace("file-icons/*", "file-icons/");
  config.bundle.external_bin = {"binaries/plotvane-cli", "binaries/plotvane-thumbnail",
                                "binaries/plotvane-render"};
  config.plugins.emplace("deep-link", deep_link_settings());
  config.plugins.emplace("updater", updater_settings());
  config.csp.reset();
  out.assets = assets;
  out.default_window_icon = default_window_icon(icons);
  out.package_info.name = config.product_name;
  // The build's own version, checked by the tests.
  out.package_info.version = parse_semver(kVersion).value_or(SemVer{});
  out.package_info.authors = "Plotvane";
  out.package_info.description = "Plotvane Native App";
  out.package_info.package_name = config.product_name;
  // Stored as a function, so the authority is built when the shell calls it, not while the context
  // is generated.
  out.build_runtime_authority = [] { return build_runtime_authority(); };
  out.global_script_api = shell::global_script_api();
  return out;
}

// Takes the context by value so that its larger parts can be moved out at the end.
shell::Context shell_context(AppContext context) {
  shell::Context out;
  out.identifier = context.config.identifier;
  out.product_name = context.config.product_name;
  out.version = context.config.version;
  for (const auto& w : context.config.windows) {
    // A window configured with create off stays in the config but is not passed to the shell.
    if (!w.create) continue;
    shell::WindowSpec spec;
    spec.label = w.label;
    spec.url = w.url;
    spec.title = w.title;
    spec.width = w.width;
    spec.height = w.height;
    // An unset minimum is passed on as 0. WindowSpec receives just the fields copied in this loop,
    // so a further setting needs its own line here.
    spec.min_width = w.min_width.value_or(0);
    spec.min_height = w.min_height.value_or(0);
    spec.fullscreen = w.fullscreen;
    spec.visible = w.visible;
    spec.decorations = w.decorations;
    spec.focus = w.focus;
    spec.resizable = w.resizable;
    spec.maximized = w.maximized;
    spec.transparent = w.transparent;
    out.windows.push_back(std::move(spec));
  }
  // Without deep-link settings the list of schemes stays empty.
  if (auto it = context.config.plugins.find("deep-link"); it != context.config.plugins.end()) {
    for (const auto& scheme : (*it).second["desktop"]["schemes"]) {
      out.deep_link_schemes.push_back(scheme.get<std::string>());
    }
  }
  // The shell serves the origin from the table: "/" is the start page.
  FrontendAssetTable table = context.assets;
  // The lambda keeps its own copy of the table, since the context is gone after the return. The
  // copy holds only spans and a pointer, so the asset bytes are not duplicated.
  out.assets = [table](const std::string& path) -> std::optional<std::vector<uint8_t>> {
    std::string key = path.empty() || path == "/" ? "/index.html" : path;
    // Keys begin with a slash and are matched exactly: "app.js" is looked up as "/app.js", and an
    // empty path has already become "/index.html", so reading the first character is valid.
    if (key[0] != '/') key.insert(key.begin(), '/');
    return table.load(key);
  };
  out.global_scripts = std::move(context.global_script_api);
  out.build_runtime_authority = std::move(context.build_runtime_authority);
  out.default_window_icon = std::move(context.default_window_icon);
  return out;
}

}  // namespace plotvane::app
