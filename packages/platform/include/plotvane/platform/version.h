// Version texts: dotted decimal numbers, then an optional pre-release after the first
// "-", then optional build metadata after the first "+". Two readings share the one
// parser: the strict one of package versions (exactly MAJOR.MINOR.PATCH, no leading
// zeros, no "v", non-empty build metadata) and the lenient one of release tags (one "v"
// dropped, any count of numbers, leading zeros allowed, build metadata ignored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::platform {

struct Version {
  std::vector<std::uint64_t> numbers;
  std::optional<std::string> prerelease;  // never empty when present
  std::optional<std::string> build;       // strict reading only; never empty when present
  bool operator==(const Version&) const = default;
};

enum class VersionReading {
  package,      // MAJOR.MINOR.PATCH[-PRE][+BUILD]
  release_tag,  // [v]N(.N)*[-PRE][+anything]
};

// The parts of `text`, or nullopt when it is not a version in that reading. Never throws.
std::optional<Version> parse_version(std::string_view text, VersionReading reading);

}  // namespace plotvane::platform
