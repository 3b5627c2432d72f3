// The file-system scope: files and folders the page may reach through the file
// plugin and the application's raw file commands. It starts from the path patterns of
// the capability set ("$APPDATA/**", "$TEMP/*", a deny for one folder) and grows at
// run time by single files and folders that the user picked or the application granted.
//
// Both sides are compared in canonical form: an entry is canonicalised when it is added
// (an entry not yet on disk keeps its absolute lexical place below its nearest existing
// folder, so a link created there later cannot redirect it); a candidate is canonicalised
// the same way, links followed, before it is matched. A deny entry wins over everything.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::shell {

struct ScopeLists;

// A path pattern below a folder: "**" is any number of nested names (none included),
// "*" and "?" stay within one name.
struct PathPattern {
  std::filesystem::path base;     // canonical, compared literally
  std::vector<std::string> rest;  // glob names below it
  bool matches(const std::filesystem::path& canonical) const;
};

class FsScope {
 public:
  enum class Entry { file, folder };
  // Folder of a "$NAME" variable; nothing when it cannot be resolved.
  using VariableResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

  void allow_file(const std::filesystem::path& path);
  void allow_folder(const std::filesystem::path& path);
  void allow_pattern(const std::string& pattern, const VariableResolver& variables);
  void deny_pattern(const std::string& pattern, const VariableResolver& variables);
  // Every {"path": pattern} entry of the lists; entries of an unknown variable are skipped.
  void seed(const ScopeLists& lists, const VariableResolver& variables);
  bool is_allowed(const std::filesystem::path& path) const;

  // "$VAR/rest" or an absolute path as a pattern; nothing when the variable is unknown.
  static std::optional<PathPattern> make_pattern(const std::string& pattern,
                                                 const VariableResolver& variables);
  // The canonical form: links of every existing prefix followed, the missing names
  // appended lexically ("." and ".." taken as names go). Empty for an empty path.
  static std::filesystem::path resolve(const std::filesystem::path& path);
  // Whether `path` is `folder` or below it, compared component by component.
  static bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Entry, std::filesystem::path>> entries_;
  std::vector<PathPattern> allow_patterns_;
  std::vector<PathPattern> deny_patterns_;
};

}  // namespace plotvane::shell
