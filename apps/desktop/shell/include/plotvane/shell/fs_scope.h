// The file-system scope: files and folders the page may reach through the file
// plugin and the application's raw file commands. An entry is one file, or a folder
// with everything below it. Entries are canonicalised when allowed; an entry not yet
// on disk is kept in its absolute lexical form, so a link created there later cannot
// redirect it. Candidates are canonicalised the same way before they are matched.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

namespace plotvane::shell {

class FsScope {
 public:
  enum class Entry { file, folder };

  void allow_file(const std::filesystem::path& path);
  void allow_folder(const std::filesystem::path& path);
  bool is_allowed(const std::filesystem::path& path) const;

  // realpath when the path exists, else the absolute lexical form.
  static std::filesystem::path resolve(const std::filesystem::path& path);
  // Whether `path` is `folder` or below it, compared component by component.
  static bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Entry, std::filesystem::path>> entries_;
};

}  // namespace plotvane::shell
