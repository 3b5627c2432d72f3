// Release tags and the order between them: "v" dropped once, build metadata after "+"
// dropped, dotted numbers compared position by position (a missing position is 0),
// then the pre-release after the first "-".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::app {

struct ReleaseVersion {
  std::vector<uint64_t> numbers;
  std::optional<std::string> prerelease;
  bool operator==(const ReleaseVersion&) const = default;
};

std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// How `release` (the bundled tag) stands to `installed`.
enum class VersionOrder { newer, older, same, not_comparable };
VersionOrder compare_release_versions(std::string_view release, std::string_view installed);

}  // namespace plotvane::app
