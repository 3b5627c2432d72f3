#include "common/stdin_text.h"

#include <unistd.h>

#include <cerrno>

#include "errors/messages.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

CliResult<std::optional<std::string>> read_text_from_fd(int fd) {
  if (::isatty(fd)) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF && bytes.empty()) return std::nullopt;  // no standard input at all
      return fail(CliError::io(errno));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (!platform::utf8::is_valid(bytes)) return fail(messages::stdin_not_utf8());
  std::string_view trimmed = platform::utf8::trim_white_space(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CliResult<std::optional<std::string>> read_stdin_text() {
  return read_text_from_fd(STDIN_FILENO);
}

}  // namespace plotvane::cli
