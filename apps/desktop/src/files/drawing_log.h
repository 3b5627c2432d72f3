// The write-ahead log SQLite keeps beside a plain drawing in WAL mode, as the file commands
// meet it: merged into the drawing (the caller holding the drawing lock) before the
// drawing's bytes are read or hashed, so no committed change is missed; and removed, with
// its index, beside a drawing that a save replaced, so it is never replayed over the new one.
#pragma once

#include <filesystem>
#include <string>

#include "errors/desktop_error.h"

namespace plotvane::app {

// "The drawing has committed changes in its -wal file that cannot be merged into it now
// ({sqlite text})".
std::string drawing_log_not_merged(std::string_view sqlite_text);

// Checkpoints a non-empty log beside the plain drawing at `drawing` into it (nothing to do
// for none, or for a drawing that is not plain SQLite). Fails with drawing_log_not_merged
// when another connection keeps frames in the log, or SQLite cannot open the drawing.
Result<void> checkpoint_drawing_log(const std::filesystem::path& drawing);

// Removes "<drawing>-wal" and "<drawing>-shm"; failures are ignored.
void remove_drawing_log(const std::filesystem::path& drawing);

}  // namespace plotvane::app
