/*
 * Reads a small state file whole, or gives nothing so that the caller can go on without it. The
 * size is checked twice against the limit, once from the descriptor's status and again as blocks
 * arrive; a file that fails either check is renamed out of the way, so the next read does not meet
 * it again.
 */
#include "files/state_files.h"

#include <cstdio>

#include "files/fs_log.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

void set_aside(const fs::path& path, std::uint64_t size, std::uint64_t limit) {
  const fs::path aside = set_aside_path(path);
  // A failed rename is only logged: the caller ignores the content either way, and the file stays
  // under its own name.
  if (auto moved = platform::rename_file(path, aside); !moved) {
    shell::log_warn(
        kFsLogTarget,
        "ignored {} ({} bytes, above the limit of {} bytes); it cannot be set aside: {}",
        path.native(), size, limit, moved.error().message());
    return;
  }
  shell::log_warn(kFsLogTarget, "set {} aside as {}: {} bytes, above the limit of {} bytes",
                  path.native(), aside.filename().native(), size, limit);
}

}  // namespace

fs::path set_aside_path(const fs::path& path) {
  fs::path aside = path;
  // Appends to the last component without a separator: list.json becomes list.json.oversized in
  // the same folder.
  aside += ".oversized";
  return aside;
}

std::optional<std::string> read_state_file(const fs::path& path, std::uint64_t limit) {
  // Non-blocking, so a FIFO put in its place cannot hold the start.
  auto fd = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!fd) return std::nullopt;
  auto st = platform::fd_status(fd->get());
  if (!st || st->kind != platform::FileKind::regular) return std::nullopt;
  // A file of exactly `limit` bytes is still read.
  if (st->size > limit) {
    set_aside(path, st->size, limit);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st->size));
  char buffer[65536];
  for (;;) {
    auto n = platform::read_some(fd->get(), buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
    // Tested after each block, so the text exceeds the limit by at most one buffer of 65536 bytes
    // before the read stops.
    if (text.size() > limit) {  // it grew while being read
      set_aside(path, text.size(), limit);
      return std::nullopt;
    }
  }
}

}  // namespace plotvane::app
