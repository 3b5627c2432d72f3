#include "config/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>


#include "capabilities/capabilities.h"
#include "plotvane/platform/product.h"
#include "plotvane/platform/version.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/script_api.h"

// The updater's key and the site it asks; both are build settings.
#ifndef PLOTVANE_UPDATER_PUBKEY
#define PLOTVANE_UPDATER_PUBKEY                                                                  \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJEQTIxRjg3ODg4N0U2NTkKUldSWjVvZUloeC" \
  "tpdlgzWm9mZ212NlFyWG5TQXcyVXBSeDR4RjdQOG1JM3p0a0FuVUtGTWF2OVAK"
#endif
#ifndef PLOTVANE_SITE_HOST
#define PLOTVANE_SITE_HOST "plotvane.com"
#endif

namespace plotvane::app {

namespace embedded {
extern const std::string_view kAppIcon;  // the executable's icon: 16 to 256 pixels
}

namespace {

constexpr std::string_view kIconTarget = "native_lib";

WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindow);
  w.create = true;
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
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  auto icon =
      icons.load
          ? icons.load(width, height)
          : Result<shell::WindowIcon>(fail(DesktopError::failed(std::string("no icon loader"))));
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
  return SemVer{version->numbers[0], version->numbers[1], version->numbers[2],
                version->prerelease.value_or(""), version->build.value_or("")};
}

std::string_view updater_pubkey() {
  return PLOTVANE_UPDATER_PUBKEY;
}

std::string updater_endpoint() {
  return std::string("https://") + PLOTVANE_SITE_HOST + std::string(kUpdaterPath);
}

IconSource default_icon_source() {
  IconSource source;
  // A large icon of the desktop's default theme measures 32 pixels; the window system
  // scales it further for its own uses.
  source.metrics = [] { return std::pair{32, 32}; };
  source.load = [](int width, int height) -> Result<shell::WindowIcon> {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", &error);
    if (loader == nullptr) {
      std::string text = error != nullptr ? error->message : "no icon decoder";
      if (error != nullptr) g_error_free(error);
      return fail(DesktopError::failed(text));
    }
    gdk_pixbuf_loader_set_size(loader, width, height);
    const auto* bytes = reinterpret_cast<const guchar*>(embedded::kAppIcon.data());
    bool ok = gdk_pixbuf_loader_write(loader, bytes, embedded::kAppIcon.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
      std::string text = error != nullptr ? error->message : "the icon cannot be decoded";
      if (error != nullptr) g_error_free(error);
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return fail(DesktopError::failed(text));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    shell::WindowIcon icon;
    if (pixbuf != nullptr) {
      GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                         : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
      icon.width = gdk_pixbuf_get_width(rgba);
      icon.height = gdk_pixbuf_get_height(rgba);
      int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      for (int y = 0; y < icon.height; ++y) {
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        icon.rgba.insert(icon.rgba.end(), row, row + static_cast<ptrdiff_t>(icon.width) * 4);
      }
      g_object_unref(rgba);
    }
    g_object_unref(loader);
    if (icon.rgba.empty())
      return fail(DesktopError::failed(std::string("the icon holds no image")));
    return icon;
  };
  return source;
}

Result<AppContext> generate_context(FrontendAssetTable assets) {
  return generate_context(assets, default_icon_source());
}

Result<AppContext> generate_context(FrontendAssetTable assets, const IconSource& icons) {
  static_assert(kIdentifier == platform::product::kAppIdentifier);
  AppContext out;
  AppConfig& config = out.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  auto dev = shell::parse_url(kDevServerUrl);
  if (!dev) return fail(DesktopError::failed("invalid development server URL"));
  config.build.dev_url = *dev;
  config.build.dist_dir = std::string(kDistFolder);
  config.bundle.icons = {"icons/icon.icns", "icons/32x32.png", "icons/128x128.png",
                         "icons/128x128@2x.png", "icons/icon.ico"};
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
  out.build_runtime_authority = [] { return build_runtime_authority(); };
  out.global_script_api = shell::global_script_api();
  return out;
}

shell::Context shell_context(AppContext context) {
  shell::Context out;
  out.identifier = context.config.identifier;
  out.product_name = context.config.product_name;
  out.version = context.config.version;
  for (const auto& w : context.config.windows) {
    if (!w.create) continue;
    shell::WindowSpec spec;
    spec.label = w.label;
    spec.url = w.url;
    spec.title = w.title;
    spec.width = w.width;
    spec.height = w.height;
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
  if (auto it = context.config.plugins.find("deep-link"); it != context.config.plugins.end()) {
    for (const auto& scheme : (*it).second["desktop"]["schemes"]) {
      out.deep_link_schemes.push_back(scheme.get<std::string>());
    }
  }
  // The shell serves the origin from the table: "/" is the start page.
  FrontendAssetTable table = context.assets;
  out.assets = [table](const std::string& path) -> std::optional<std::vector<uint8_t>> {
    std::string key = path.empty() || path == "/" ? "/index.html" : path;
    if (key[0] != '/') key.insert(key.begin(), '/');
    return table.load(key);
  };
  out.global_scripts = std::move(context.global_script_api);
  out.build_runtime_authority = std::move(context.build_runtime_authority);
  out.default_window_icon = std::move(context.default_window_icon);
  return out;
}

}  // namespace plotvane::app
