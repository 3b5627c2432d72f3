/*
 * Turns piped input into an optional argument text. A terminal, a closed descriptor and blank
 * input all become an empty optional, so a caller can tell no input from bad input.
 */
#include "common/stdin_text.h"

#include <cerrno>

#include "errors/messages.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

CliResult<std::optional<std::string>> read_text_from_fd(int fd) {
  if (platform::is_terminal(fd)) return std::nullopt;
  std::string bytes;
  if (auto read = platform::read_to_end(fd, bytes); !read) {
    if (read.error().code() == EBADF && bytes.empty())
      return std::nullopt;  // no standard input at all
    return fail(CliError::io(read.error().code()));
  }
  if (!platform::utf8::is_valid(bytes)) return fail(messages::stdin_not_utf8());
  std::string_view trimmed = platform::utf8::trim_white_space(bytes);
  if (trimmed.empty()) return std::nullopt;
  // The view may point into the local bytes, so the result is copied out.
  return std::string(trimmed);
}

CliResult<std::optional<std::string>> read_stdin_text() {
  return read_text_from_fd(platform::kStdinFd);
}

}  // namespace plotvane::cli
