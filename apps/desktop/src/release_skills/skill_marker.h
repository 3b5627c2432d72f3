// The marker ".plotvane-release.json" inside an installed skill folder: the release
// (and the archive digest) the folder came from. Written as {"digest":...,"release":...}
// with no white space; read strictly ("release" required, a repeated key is an error,
// the array form [release, digest] accepted).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/desktop_error.h"

namespace plotvane::app {

inline constexpr std::string_view kSkillMarkerName = ".plotvane-release.json";

struct SkillMarker {
  std::string release;
  std::optional<std::string> digest;  // null when an existing folder was adopted
  bool operator==(const SkillMarker&) const = default;
};

std::string skill_marker_json(const SkillMarker& marker);
// One direct write of the marker into `skill_folder` (which must exist).
Result<void> write_skill_marker(const std::filesystem::path& skill_folder, std::string_view release,
                                const std::optional<std::string>& digest);
Result<SkillMarker> parse_skill_marker(std::string_view bytes);

}  // namespace plotvane::app
