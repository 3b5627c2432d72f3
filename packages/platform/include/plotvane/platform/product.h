// Names of the product that more than one program must spell identically.
#pragma once

#include <string_view>

namespace plotvane::platform::product {

// The application identifier; also the credential store's service name.
inline constexpr std::string_view kAppIdentifier = "com.harvolin.plotvane";
// The account under which the sign-in token is stored.
inline constexpr std::string_view kBearerTokenAccount = "bearer-token";
// Appended to a drawing's whole file name to name its lock file.
inline constexpr std::string_view kDrawingLockSuffix = ".plotvane-lock";
// The desktop application's program name.
inline constexpr std::string_view kDesktopProgram = "Plotvane";
// The renderer program shipped beside both programs.
inline constexpr std::string_view kRendererProgram = "plotvane-render";

}  // namespace plotvane::platform::product
