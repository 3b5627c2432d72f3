// The generated application context: the fixed configuration the shell is built from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/shell/context.h"

namespace plotvane::app {

inline constexpr std::string_view kIdentifier = "com.harvolin.plotvane";
inline constexpr std::string_view kProductName = "Plotvane";
inline constexpr std::string_view kVersion = "4.6.0";
inline constexpr std::string_view kDeepLinkScheme = "plotvane";
inline constexpr std::string_view kMainWindow = "main";

// The front end's files, keyed by their path under the origin ("/index.html").
struct FrontendAssetTable {
  std::map<std::string, std::string_view> files;
};

// The assets compiled into this build.
const FrontendAssetTable& embedded_assets();

shell::Context generate_context(const FrontendAssetTable& assets);

}  // namespace plotvane::app
