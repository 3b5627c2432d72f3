/*
 * Turns a SkillMarker into JSON text and back, and stores that text in a skill folder. The text is
 * built by hand, while reading goes through the generic record reader, guided by the Record
 * specialisation. That specialisation has to stand before parse_skill_marker, which instantiates
 * the reader for this type.
 */
#include "release_skills/skill_marker.h"

#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/ipc.h"

// The array form is [release, digest], so the fields are declared in that order.
template <>
struct plotvane::platform::json::Record<plotvane::app::SkillMarker> {
  static constexpr std::string_view name = "SkillMarker";
  static constexpr auto fields = std::tuple{field("release", &plotvane::app::SkillMarker::release),
                                            field("digest", &plotvane::app::SkillMarker::digest)};
};

namespace plotvane::app {

// Puts digest before release, unlike the field order above, which matters only to the array form.
// A missing digest is written as null, not left out.
std::string skill_marker_json(const SkillMarker& marker) {
  return "{\"digest\":" +
         (marker.digest ? shell::json_string(*marker.digest) : std::string("null")) +
         ",\"release\":" + shell::json_string(marker.release) + "}";
}

Result<void> write_skill_marker(const std::filesystem::path& skill_folder, std::string_view release,
                                const std::optional<std::string>& digest) {
  // Checked before the file is opened, so text that cannot be stored leaves an existing marker as
  // it was.
  if (!platform::utf8::is_valid(release) || (digest && !platform::utf8::is_valid(*digest))) {
    return fail(DesktopError::failed(std::string("invalid UTF-8 in the skill marker")));
  }
  const std::string text = skill_marker_json(SkillMarker{std::string(release), digest});
  const std::filesystem::path path = skill_folder / kSkillMarkerName;
  auto written = platform::write_file(path, text, platform::WriteOpen::truncate_no_follow, 0666);
  if (!written) return fail_with(written.error());
  return {};
}

Result<SkillMarker> parse_skill_marker(std::string_view bytes) {
  auto marker = platform::json::read<SkillMarker>(bytes);
  if (!marker) return fail_with(marker.error());
  return *marker;
}

}  // namespace plotvane::app
