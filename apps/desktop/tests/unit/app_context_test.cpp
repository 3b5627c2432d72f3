// The generated application context: its constants, the default window icon and the
// start-up contract of the context thread.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "capabilities/capabilities.h"
#include "config/context.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {
namespace {

// An icon source without the real icon: it reports the given metrics, notes each size it is asked
// to load in `asked`, and answers with a bitmap of 0xff bytes. The vector is held by pointer and
// must outlive the source.
IconSource fixed_icon(std::pair<int, int> metrics, std::vector<std::pair<int, int>>* asked) {
  IconSource source;
  source.metrics = [metrics] { return metrics; };
  source.load = [asked](int w, int h) -> Result<shell::WindowIcon> {
    asked->emplace_back(w, h);
    // Four bytes a pixel, so a 48 by 48 icon holds 9216 bytes.
    return shell::WindowIcon{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0xff)};
  };
  return source;
}

TEST(AppContext, CarriesTheFixedConfiguration) {
  std::vector<std::pair<int, int>> asked;
  AppContext context = generate_context(embedded_assets(), fixed_icon({48, 48}, &asked)).value();
  const AppConfig& c = context.config;
  EXPECT_EQ(c.identifier, "com.harvolin.plotvane");
  EXPECT_EQ(c.identifier.size(), 21u);
  EXPECT_EQ(c.product_name, "Plotvane");
  EXPECT_EQ(c.version, "4.6.0");
  // Asserted rather than expected, because the next line indexes the first window.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1400.0, 900.0));
  EXPECT_EQ(w.min_width, 800.0);
  EXPECT_EQ(w.min_height, 600.0);
  // The optional settings are joined with "or", so a single one that is set fails the check.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.user_agent || w.theme);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.transparent && w.decorations && w.shadow && w.no_redirection_bitmap);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.general_autofill_enabled &&
              w.allow_link_preview);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.center || w.drag_drop_enabled || w.always_on_top ||
               w.always_on_bottom || w.skip_taskbar || w.content_protected || w.incognito ||
               w.use_https_scheme || w.zoom_hotkeys_enabled || w.javascript_disabled);
  EXPECT_EQ(w.window_effects, (std::vector<std::string>{"mica", "acrylic"}));
  EXPECT_EQ(w.background_color, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(w.title_bar_style, "overlay");
  EXPECT_EQ(std::pair(w.traffic_light_x, w.traffic_light_y), std::pair(16.0, 31.0));

  EXPECT_EQ(c.build.dev_url.scheme, "http");
  EXPECT_EQ(c.build.dev_url.port, 1420u);
  EXPECT_EQ(c.build.dev_url.path, "/");
  EXPECT_EQ(c.build.dist_dir, "../dist");
  EXPECT_FALSE(c.csp);

  EXPECT_EQ(c.bundle.icons,
            (std::vector<std::string>{"icons/icon.icns", "icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  // The count comes first, so that an extra entry fails the test as well as a changed one.
  EXPECT_EQ(c.bundle.resources.size(), 4u);
  EXPECT_EQ(c.bundle.resources.at("thumbnail-renderer/*"), "thumbnail-renderer/");
  EXPECT_EQ(c.bundle.resources.at("resources/python-runtime/"), "python-runtime/");
  EXPECT_EQ(c.bundle.resources.at("resources/release-skills/*"), "skills/");
  EXPECT_EQ(c.bundle.resources.at("file-icons/*"), "file-icons/");
  EXPECT_EQ(c.bundle.external_bin,
            (std::vector<std::string>{"binaries/plotvane-cli", "binaries/plotvane-thumbnail",
                                      "binaries/plotvane-render"}));

  ASSERT_EQ(c.plugins.size(), 2u);
  // Compared as serialized text, so an added key fails it as much as a changed value.
  EXPECT_EQ(
      c.plugins.at("deep-link").dump(),
      R"({"desktop":{"schemes":["plotvane"]},"mobile":[{"appLink":false,"scheme":["plotvane"]}]})");
  const auto& updater = c.plugins.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint, updater_endpoint());
  auto url = shell::url::parse_web_url(endpoint);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->path, "/api/desktop-updates");
  // Rebuilding the endpoint from its host and a fixed path shows that it holds nothing else, such
  // as a user name or a fragment. The host itself is not pinned here.
  EXPECT_EQ(endpoint, "https://" + url->host.value_or("") +
                          "/api/desktop-updates");  // no query, no placeholders
  EXPECT_EQ(endpoint.find_first_of("{}"), std::string::npos);
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");

  const PackageInfo& p = context.package_info;
  EXPECT_EQ(p.name, "Plotvane");
  EXPECT_EQ(p.version, (SemVer{4, 6, 0, "", ""}));
  EXPECT_EQ(p.authors, "Plotvane");
  EXPECT_EQ(p.description, "Plotvane Native App");
  EXPECT_EQ(p.package_name, "Plotvane");

  ASSERT_EQ(context.global_script_api.size(), 12u);
  // The loop starts at 1, since the guard is expected in the eleven scripts after the first. It
  // makes a script return early when `p` or its core is absent.
  for (size_t i = 1; i < 12; ++i) {
    EXPECT_NE(context.global_script_api[i].find("if (!p || !p.core) return;"), std::string::npos);
  }
  EXPECT_EQ(&context.assets.entries.front(), &embedded_assets().entries.front());  // not copied
  // Must be callable before the next line calls it.
  ASSERT_TRUE(context.build_runtime_authority);
  // The total over the capabilities, so granting or removing a command means changing this number.
  EXPECT_EQ(context.build_runtime_authority().capabilities().granted_commands.size(), 147u);
  ASSERT_TRUE(context.default_window_icon);
  // The loader was asked once, and for exactly the size the metrics gave.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{48, 48}}));
}

// Unpacks the key in two Base64 layers: the outer one gives a comment line and a record line, and
// the inner one, the record, gives the bytes that hold the key id.
TEST(AppContext, TheUpdaterKeyIsATwoLineKeyFileInBase64) {
  std::string key(updater_pubkey());
  ASSERT_EQ(key.size(), 152u);
  unsigned char decoded[128] = {};
  // Fills the text up to a multiple of four, which EVP_DecodeBlock needs. At 152 characters this
  // adds nothing.
  std::string padded = key + std::string((4 - key.size() % 4) % 4, '=');
  int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  // Each 4 characters give 3 bytes: 152 / 4 * 3 = 114. EVP_DecodeBlock also counts bytes that
  // stand for padding, so the exact length matters.
  ASSERT_EQ(n, 114);
  std::string file(reinterpret_cast<char*>(decoded), 114);
  size_t first = file.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string comment = file.substr(0, first), record_b64 = file.substr(first + 1);
  ASSERT_EQ(record_b64.back(), '\n');
  // The closing line break is not Base64 text of the record, so it goes before the length is
  // checked.
  record_b64.pop_back();
  EXPECT_EQ(record_b64.find('\n'), std::string::npos);
  ASSERT_EQ(record_b64.size(), 56u);
  unsigned char record[64];
  // 56 characters give 42 bytes: the two letters, 8 bytes of key id from offset 2, and 32 more.
  ASSERT_EQ(EVP_DecodeBlock(record, reinterpret_cast<const unsigned char*>(record_b64.data()), 56),
            42);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 2), "Ed");
  // The comment names the key id: its 8 bytes, little-endian, in 16 hex digits.
  ASSERT_GE(comment.size(), 16u);
  std::string id_hex = comment.substr(comment.size() - 16);
  uint64_t id = 0;
  // Goes from the highest byte down, which reads the id as little-endian. Bytes 01 02 followed by
  // six zeros give 0x0201, printed as 0000000000000201.
  for (int i = 7; i >= 0; --i) id = (id << 8) | record[2 + i];
  EXPECT_EQ(id_hex, fmt::format("{:016X}", id));
}

TEST(AppContext, TheVersionParsesAsSemanticVersion) {
  struct Row {
    const char* text;
    bool ok;
    SemVer version;
  } rows[] = {
      {"4.6.0", true, {4, 6, 0, "", ""}},
      {"1.2.3-beta.1+build.5", true, {1, 2, 3, "beta.1", "build.5"}},
      {"4.6", false, {}},
      {"04.6.0", false, {}},
      {"4.6.x", false, {}},
      {"4.6.0-", false, {}},
  };
  // The refused rows each break one rule: a part is absent, a number has a leading zero, a part is
  // not a number, or the pre-release after the dash is empty.
  for (const auto& row : rows) {
    if (row.ok) {
      // Comparing the result with a plain value also fails when nothing was parsed.
      EXPECT_EQ(parse_semver(row.text), row.version) << row.text;
    } else {
      EXPECT_FALSE(parse_semver(row.text)) << row.text;
    }
  }
}

TEST(AppContext, IconMetricsOfZeroOrLessLoadTheIconAt32) {
  // Width and height are corrected separately: {0, 64} asks for 32 by 64, while {-5, 0} asks for
  // 32 by 32. The width is zero or less in each row, so 32 is expected there throughout.
  for (auto metrics : {std::pair{0, 0}, std::pair{-5, 0}, std::pair{0, 64}}) {
    std::vector<std::pair<int, int>> asked;
    generate_context(embedded_assets(), fixed_icon(metrics, &asked)).value();
    EXPECT_EQ(asked,
              (std::vector<std::pair<int, int>>{{32, metrics.second > 0 ? metrics.second : 32}}));
  }
  // The real decoder of the executable's icon, at a size the icon holds and one it does not.
  for (int size : {32, 100}) {
    IconSource source = default_icon_source();
    // Replaces the metrics but keeps the real loader, so the size does not depend on the machine.
    source.metrics = [size] { return std::pair{size, size}; };
    AppContext context = generate_context(embedded_assets(), source).value();
    ASSERT_TRUE(context.default_window_icon);
    // The icon must have the size asked for even at 100, so handing back the nearest stored size
    // would fail.
    EXPECT_EQ(context.default_window_icon->width, size);
    EXPECT_EQ(context.default_window_icon->rgba.size(), static_cast<size_t>(size * size * 4));
  }
}

TEST(AppContext, TheIconPixelsEmbeddedForAStartAreTheDecodersAtThatSize) {
  IconSource source = default_icon_source();
  // Takes the metrics of the machine running the test, so the size compared can differ between
  // machines.
  auto [width, height] = source.metrics();
  auto embedded = source.load(width, height);
  auto decoded = decode_app_icon(width, height);
  ASSERT_TRUE(embedded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::pair(embedded->width, embedded->height), std::pair(width, height));
  EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(width, height));
  // The pixels must match byte for byte, so a change to the decoder that alters them has to reach
  // the embedded copy too.
  EXPECT_EQ(embedded->rgba, decoded->rgba);
}

TEST(AppContext, AMissingIconWritesTheWarningAndLeavesNoIcon) {
  // Has to exist before the context is generated, or the warning would be written before anything
  // captures it.
  shell::LogCapture capture;
  IconSource source;
  source.metrics = [] { return std::pair{32, 32}; };
  source.load = [](int, int) -> Result<shell::WindowIcon> {
    return fail(DesktopError::failed(
        std::string("The specified resource name cannot be found in the image file.")));
  };
  // A failed icon load does not fail the context: value() still succeeds, and the loss shows in
  // the log and in the empty icon.
  AppContext context = generate_context(embedded_assets(), source).value();
  EXPECT_FALSE(context.default_window_icon);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, shell::Level::Warn);
  EXPECT_EQ(records[0].message,
            "failed to load the default window icon from the application icon resource: "
            "The specified resource name cannot be found in the image file.");
}

TEST(AppContext, TheShellContextServesTheTableAndCreatesMain) {
  shell::Context context = shell_context(generate_context(embedded_assets()).value());
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_TRUE(context.windows[0].transparent);
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"plotvane"});
  auto page = context.assets("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(std::string(page->begin(), page->end()).find("<html"), std::string::npos);
  // The shell's lookup answers "/" with the index page, although "/" is not a key of the asset
  // table itself. Letter case still counts, as the next line shows.
  EXPECT_EQ(context.assets("/"), page);
  EXPECT_FALSE(context.assets("/INDEX.html"));
  EXPECT_EQ(context.global_scripts.size(), 12u);
}

}  // namespace
}  // namespace plotvane::app
