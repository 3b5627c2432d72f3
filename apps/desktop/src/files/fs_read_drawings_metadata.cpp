#include <cerrno>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/regular_file.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotADirectory = "Path does not exist or is not a directory";

// The record of one drawing's folder, when it holds a readable, well-formed meta.json.
std::optional<nlohmann::ordered_json> drawing_record(const fs::path& folder) {
  auto bytes = read_regular_file(folder / "meta.json");
  if (!bytes) return std::nullopt;
  const std::string text(bytes->begin(), bytes->end());
  if (!platform::utf8::is_valid(text) || platform::utf8::is_blank(text)) return std::nullopt;
  // Another program's file: one nested past the outside-text limit is skipped like a
  // malformed one, before anything walks it.
  auto value = platform::json::parse_outside<nlohmann::ordered_json>(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

FsResult<DrawingsMetadata> fs_read_drawings_metadata(const shell::App& app,
                                                     std::string_view drawings_path) {
  const fs::path named{std::string(drawings_path)};
  auto path = ensure_in_fs_scope(app, named);
  if (!path) {
    const bool missing = path.error().os_code() == ENOENT || path.error().os_code() == ENOTDIR;
    if (missing) return fs_fail(DesktopError::not_found(std::string(kNotADirectory)), named);
    return fs_fail(std::move(path.error()), named);
  }
  auto status = platform::file_status(*path);
  if (!status || status->kind != platform::FileKind::directory)
    return fs_fail(DesktopError::not_found(std::string(kNotADirectory)), *path);
  auto entries = platform::list_folder(*path);
  if (!entries) return fs_fail(DesktopError::of(entries.error()), *path);
  DrawingsMetadata found;
  for (const auto& entry : *entries) {
    if (entry.kind != platform::FileKind::directory) continue;  // links and files are skipped
    if (auto record = drawing_record(*path / entry.name))
      found.drawings.push_back(std::move(*record));
  }
  return found;
}

}  // namespace plotvane::app
