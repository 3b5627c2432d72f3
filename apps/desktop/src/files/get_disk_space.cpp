/*
 * Answers the free and total space of the file system holding a path, by choosing the mounted disk
 * whose mount point is its longest prefix. Without a path it answers for "/".
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/mounted_disks.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDisk = "No matching disk found";

}  // namespace

FsResult<DiskSpace> get_disk_space(const shell::App& app, const std::optional<std::string>& path) {
  const std::string text = path.value_or("/");
  std::string probe = "/";
  if (path) {
    auto checked = ensure_in_fs_scope(app, fs::path(*path));
    if (!checked) return fs_fail(std::move(checked.error()), text);
    probe = checked->native();
    // Mount points end in "/" as well, so /data2/ cannot match a disk at /data/, while /data
    // itself does once it becomes /data/.
    if (!probe.ends_with('/')) probe.push_back('/');
  }
  const auto disks = mounted_disks();
  const MountedDisk* best = nullptr;
  for (const auto& disk : disks) {
    if (!probe.starts_with(disk.mount_point)) continue;
    // The deepest mount wins: for /home/a/ both "/" (length 1) and "/home/" (length 6) match, and
    // the second is taken.
    if (best == nullptr || disk.mount_point.size() > best->mount_point.size()) best = &disk;
  }
  if (best == nullptr) return fs_fail(DesktopError::not_found(std::string(kNoDisk)), text);
  return DiskSpace{text, best->free, best->total};
}

}  // namespace plotvane::app
