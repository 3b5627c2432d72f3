// Working files of sessions in the temporary folder: their names, exclusive creation and
// removal with SQLite's companion files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "jex/error.h"

namespace jex {

inline constexpr std::string_view kImportPrefix = "jex-import";
inline constexpr std::string_view kExportPrefix = "jex-export";
inline constexpr std::string_view kWorkingCopyPrefix = "jex-working";

// Removes `path` and `path` + "-wal", "-shm", "-journal"; ignores every failure.
void remove_session_files(const std::filesystem::path& path);

// Removes a working file and its companions (remove_session_files) when it goes out of
// scope, unless released first.
class WorkingFilesGuard {
 public:
  explicit WorkingFilesGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkingFilesGuard() {
    if (!path_.empty()) remove_session_files(path_);
  }
  WorkingFilesGuard(const WorkingFilesGuard&) = delete;
  WorkingFilesGuard& operator=(const WorkingFilesGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// A newly created, empty working file: its path and an open read-write descriptor that the
// caller owns (close it with ::close).
struct SessionTempFile {
  std::filesystem::path path;
  int fd = -1;
};

// The creating process id of a working file's name (with or without a companion suffix),
// or nullopt for any other name.
std::optional<long> working_file_pid(std::string_view name);

// Creates a new file "{prefix}-{pid}-{nanoseconds}-{counter}.sqlite" in the temporary
// folder, exclusively and with mode 0600, trying up to 100 names, after removing the working
// files (and companions) that dead processes of this user left in that folder. Errors: Io with the
// system's text, or "failed to allocate unique JexSession temp path".
std::expected<SessionTempFile, JexError> allocate_session_temp_path(std::string_view prefix);

}  // namespace jex
