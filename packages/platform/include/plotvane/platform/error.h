// The one error type of the platform layer: an operating-system error number with
// its display text, or a text of our own for refused input. Every fallible call of
// this layer returns std::expected<T, PlatformError>.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::platform {

class PlatformError {
 public:
  // errno `code` with the text "{strerror} (os error {code})".
  static PlatformError from_errno(int code);
  // A refusal of our own (for example EINVAL with "Missing drawing filename"):
  // `code` is kept for classification, `text` is the whole display text.
  static PlatformError with_text(int code, std::string text);

  // The errno value; 0 only for errors that have no number.
  int code() const { return code_; }
  // The display text, ready to show; callers pass it on unchanged.
  const std::string& message() const { return message_; }

  bool is_not_found() const;       // ENOENT
  bool is_would_block() const;     // EWOULDBLOCK / EAGAIN (a non-waiting lock)
  bool is_already_exists() const;  // EEXIST

 private:
  PlatformError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_;
  std::string message_;
};

// "{strerror} (os error {code})" for any errno value.
std::string os_error_text(int code);

}  // namespace plotvane::platform
