// The drawing save: the checks and the replace under the drawing lock. Under the lock,
// committed changes still in the drawing's -wal file are merged into it before the existence
// and hash checks (a log that cannot be merged refuses the save), and after a save no -wal or
// -shm of the old drawing stays beside the new one. A body still arriving is received into
// the temporary file before the lock is taken for the checks and the rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/atomic_write.h"
#include "files/fs_result.h"

namespace plotvane::app {

// For a path already approved (not normalised again: a canonical name may end in white
// space). Fails with "Cannot save an empty drawing payload" for no bytes, "The drawing
// already exists. Reopen it or choose Save As." for an existing drawing without a hash or
// overwrite, "The drawing changed on disk." for a hash that differs, or the lock's or the
// write's error.
FsResult<void> save_native_drawing_at(const std::filesystem::path& path, const WriteSource& payload,
                                      const std::optional<std::string>& expected_hash,
                                      bool allow_overwrite);
// The same for a path as the front end names it (normalised, not judged by the scope).
FsResult<void> save_native_drawing(std::string_view path_text, std::span<const uint8_t> payload,
                                   const std::optional<std::string>& expected_hash,
                                   bool allow_overwrite);

inline constexpr std::string_view kEmptyPayload = "Cannot save an empty drawing payload";

}  // namespace plotvane::app
