#include "release_skills/skill_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plotvane/platform/error.h"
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

std::string skill_marker_json(const SkillMarker& marker) {
  return "{\"digest\":" +
         (marker.digest ? shell::json_string(*marker.digest) : std::string("null")) +
         ",\"release\":" + shell::json_string(marker.release) + "}";
}

Result<void> write_skill_marker(const std::filesystem::path& skill_folder, std::string_view release,
                                const std::optional<std::string>& digest) {
  if (!platform::utf8::is_valid(release) || (digest && !platform::utf8::is_valid(*digest))) {
    return fail(DesktopError::failed(std::string("invalid UTF-8 in the skill marker")));
  }
  const std::string text = skill_marker_json(SkillMarker{std::string(release), digest});
  const std::filesystem::path path = skill_folder / kSkillMarkerName;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(DesktopError::os(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return fail(DesktopError::os(saved));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(DesktopError::os(errno));
  return {};
}

Result<SkillMarker> parse_skill_marker(std::string_view bytes) {
  auto marker = platform::json::read<SkillMarker>(bytes);
  if (!marker) return fail_with(marker.error());
  return *marker;
}

}  // namespace plotvane::app
