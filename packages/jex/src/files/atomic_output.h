// The one way the library replaces a file that must never be seen half-written (exported
// documents, streamed payloads, written-back working copies): the bytes go to a new
// temporary sibling in the target's folder, which is flushed to disk and renamed over the
// target; the folder is flushed after the rename. Until commit() succeeds the target is
// untouched, and the temporary file is removed on every other way out.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "jex/byte_stream.h"
#include "jex/error.h"

namespace jex::files {

class AtomicOutput {
 public:
  // Creates the temporary sibling of `target` exclusively (mode 0666 before the umask, or
  // `keep_mode` when given). Failure: the errno of the create.
  static std::expected<AtomicOutput, int> create(const std::filesystem::path& target,
                                                 std::optional<mode_t> keep_mode = std::nullopt);
  AtomicOutput(AtomicOutput&& other) noexcept;
  AtomicOutput& operator=(AtomicOutput&&) = delete;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  // Closes and removes the temporary file unless committed.
  ~AtomicOutput();

  // The temporary file's descriptor, open for writing (owned by this object).
  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  // fsync, close, rename over the target, fsync of the folder (its failure ignored: the
  // rename has happened). Io errors worded by `style` (the export's plain system text, the
  // streams' with the number); on failure the target is untouched.
  Result<void> commit(stream::ErrorText style);

 private:
  AtomicOutput(std::filesystem::path temp, std::filesystem::path target, int fd)
      : temp_(std::move(temp)), target_(std::move(target)), fd_(fd) {}

  std::filesystem::path temp_;
  std::filesystem::path target_;
  int fd_ = -1;
};

// Flushes the folder holding `file` to disk (failures ignored).
void sync_folder_of(const std::filesystem::path& file);

}  // namespace jex::files
