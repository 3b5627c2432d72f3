#include "config/context.h"

#include "plotvane/platform/product.h"

namespace plotvane::app {

namespace embedded {
extern const std::string_view kIndexHtml;
}

const FrontendAssetTable& embedded_assets() {
  static const FrontendAssetTable table{{{"/index.html", embedded::kIndexHtml}}};
  return table;
}

shell::Context generate_context(const FrontendAssetTable& assets) {
  static_assert(kIdentifier == platform::product::kAppIdentifier);
  shell::Context context;
  context.identifier = std::string(kIdentifier);
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersion);
  shell::WindowSpec main;
  main.label = std::string(kMainWindow);
  main.url = "index.html";
  main.title = "";
  main.width = 1400;
  main.height = 900;
  main.min_width = 800;
  main.min_height = 600;
  context.windows.push_back(main);
  context.deep_link_schemes = {std::string(kDeepLinkScheme)};
  const FrontendAssetTable* table = &assets;
  context.assets = [table](const std::string& key) -> std::optional<std::vector<uint8_t>> {
    std::string lookup = key.empty() || key == "/" ? "/index.html" : key;
    if (lookup[0] != '/') lookup.insert(lookup.begin(), '/');
    auto it = table->files.find(lookup);
    if (it == table->files.end()) return std::nullopt;
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  };
  return context;
}

}  // namespace plotvane::app
