#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"

namespace plotvane::app {

FsResult<std::vector<DirEntry>> fs_readdir(const shell::App& app, std::string_view dir_path) {
  auto path = ensure_path_in_fs_scope(app, dir_path);
  DIR* dir = path ? ::opendir(path->c_str()) : nullptr;
  if (path && dir == nullptr) path = fail(DesktopError::os(errno));
  if (!path) return fs_fail(std::move(path.error()), std::string(dir_path));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<DirEntry> items;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    items.push_back({std::string(name), type == DT_DIR, type != DT_DIR && type != DT_LNK});
  }
  return items;
}

}  // namespace plotvane::app
