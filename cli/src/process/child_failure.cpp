/*
 * Words a child's failure from its exit status and the end of its standard error.
 */
#include "process/child_failure.h"

#include <fmt/format.h>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

std::string exit_status_text(const platform::ExitStatus& status) {
  // Signal 9 gives 137, the same text as a plain exit with code 137.
  int code =
      status.kind == platform::ExitStatus::Kind::signaled ? 128 + status.signal : status.code;
  return fmt::format("exit code: {}", code);
}

std::string process_failure_message(std::string_view label, const platform::ExitStatus& status,
                                    std::string_view stderr_bytes) {
  // Decoding comes before the cut, so the tail starts at a whole character.
  std::string text = platform::utf8::decode_lossy(stderr_bytes);
  std::string tail(platform::utf8::last_scalars(text, 4096));
  return fmt::format("{} failed ({}): {}", label, exit_status_text(status), tail);
}

}  // namespace plotvane::cli
