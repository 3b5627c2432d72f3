// Facts about the platform this build runs on that more than one component must agree on.
#pragma once

#include <string_view>

namespace plotvane::platform::constants {

// The target a shipped Python setup profile must have been made for.
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";
// The characters that separate the components of a path written in a manifest. Profiles
// may be written on either family of systems, so both are accepted.
inline constexpr std::string_view kManifestPathSeparators = "/\\";
// The interpreter of a virtual environment, relative to the environment's folder, in
// the layout that the Python installer makes on this platform.
inline constexpr std::string_view kVirtualEnvInterpreter = "bin/python";

}  // namespace plotvane::platform::constants
