// The one way the library writes an output file (exported documents, streamed payloads,
// written-back working copies), the way `cp` treats its target:
// - a symbolic link is followed to the file it names (a dangling link creates that file);
// - an existing output that is not a regular file (a FIFO, a character device) is opened
//   and written in place, without a temporary file;
// - otherwise the bytes go to a new temporary sibling in the target's folder, which is
//   flushed to disk and renamed over the target, keeping an existing target's permission
//   bits; the folder is flushed after the rename. Until commit() succeeds the target is
//   untouched, and the temporary file is removed on every other way out.
// Temporary siblings carry the creating process id; creating one removes the siblings of
// the same target left by dead processes of the same user.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "jex/byte_stream.h"
#include "jex/error.h"

namespace jex::files {

class AtomicOutput {
 public:
  // Opens the output for `target` as described above (a new sibling has mode 0666 before
  // the umask, an existing file's permission bits, or `keep_mode` when given). Failure: the
  // errno of the step that failed (EISDIR for a folder).
  static std::expected<AtomicOutput, int> create(const std::filesystem::path& target,
                                                 std::optional<mode_t> keep_mode = std::nullopt);
  AtomicOutput(AtomicOutput&& other) noexcept;
  AtomicOutput& operator=(AtomicOutput&&) = delete;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  // Closes and removes the temporary file unless committed.
  ~AtomicOutput();

  // The descriptor to write to, open for writing (owned by this object).
  int fd() const { return fd_; }
  // The temporary sibling (empty when the output is written in place).
  const std::filesystem::path& temp_path() const { return temp_; }
  // The file written in the end (the target after following symbolic links).
  const std::filesystem::path& target() const { return target_; }
  bool in_place() const { return temp_.empty(); }

  // fsync, close, rename over the target, fsync of the folder (its failure ignored: the
  // rename has happened); in place, fsync where the file supports it, and close. Io errors
  // worded by `style` (the export's plain system text, the streams' with the number); on
  // failure a replaced target is untouched.
  Result<void> commit(stream::ErrorText style);

 private:
  AtomicOutput(std::filesystem::path temp, std::filesystem::path target, int fd)
      : temp_(std::move(temp)), target_(std::move(target)), fd_(fd) {}

  std::filesystem::path temp_;
  std::filesystem::path target_;
  int fd_ = -1;
};

// `path` with every symbolic link along the last component followed (relative links from
// the link's folder); a dangling link gives the path it names. Failure: ELOOP after 40 links.
std::expected<std::filesystem::path, int> follow_links(const std::filesystem::path& path);

// Flushes the folder holding `file` to disk (failures ignored).
void sync_folder_of(const std::filesystem::path& file);

// Whether process `pid` is gone (never true for a live process, whoever runs it).
bool process_is_gone(long pid);

// Removes, in `folder`, the regular files of this user whose names `name_pid` maps to the id
// of their creating process, where that process is gone (nullopt: a name not to touch).
// Failures are ignored.
void remove_dead_process_files(
    const std::filesystem::path& folder,
    const std::function<std::optional<long>(std::string_view name)>& name_pid);

}  // namespace jex::files
