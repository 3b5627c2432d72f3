#include "files/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/fs_log.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

void set_aside(const fs::path& path, std::uint64_t size, std::uint64_t limit) {
  const fs::path aside = set_aside_path(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    shell::log_warn(
        kFsLogTarget,
        "ignored {} ({} bytes, above the limit of {} bytes); it cannot be set aside: {}",
        path.native(), size, limit, platform::os_error_text(errno));
    return;
  }
  shell::log_warn(kFsLogTarget, "set {} aside as {}: {} bytes, above the limit of {} bytes",
                  path.native(), aside.filename().native(), size, limit);
}

}  // namespace

fs::path set_aside_path(const fs::path& path) {
  fs::path aside = path;
  aside += ".oversized";
  return aside;
}

std::optional<std::string> read_state_file(const fs::path& path, std::uint64_t limit) {
  // Non-blocking, so a FIFO put in its place cannot hold the start.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    set_aside(path, static_cast<std::uint64_t>(st.st_size), limit);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) {  // it grew while being read
      set_aside(path, text.size(), limit);
      return std::nullopt;
    }
  }
}

}  // namespace plotvane::app
