/*
 * Folds a drawing's SQLite log into it and deletes the log's companion files, wrapping a failed
 * merge in a message that carries SQLite's own text.
 */
#include "files/drawing_log.h"

#include <fmt/format.h>

#include "jex/write_ahead_log.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

std::string drawing_log_not_merged(std::string_view sqlite_text) {
  return fmt::format(
      "The drawing has committed changes in its -wal file that cannot be merged into it now ({})",
      sqlite_text);
}

Result<void> checkpoint_drawing_log(const std::filesystem::path& drawing) {
  auto merged = jex::checkpoint_wal(drawing);
  if (!merged) return fail(DesktopError::failed(drawing_log_not_merged(merged.error().detail())));
  return {};
}

void remove_drawing_log(const std::filesystem::path& drawing) {
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path companion = drawing;
    // Appending with += extends the file name, "a.jex" to "a.jex-wal"; /= would name a child path.
    companion += suffix;
    (void)platform::remove_file(companion);
  }
}

}  // namespace plotvane::app
