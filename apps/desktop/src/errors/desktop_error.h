// DesktopError: the one error type of the application's commands and of the steps below
// them. A command that fails returns it; the dispatcher turns it into the front end's
// rejection (the message as a JSON string, the kind's name beside it), and the commands
// whose answers carry their own failures (`success` false, a status record) put the
// message into that answer.
//
// The kind says which class of rejection it is; the message is the exact text the front
// end sees. Errors of the shell layer enter through `of(ShellError)`.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "plotvane/shell/shell_error.h"

namespace plotvane::platform {
class PlatformError;
}

namespace plotvane::app {

class DesktopError {
 public:
  enum class Kind {
    invalid_args,  // an argument missing or not of its type, rejected before the body runs
    not_found,     // what the call names does not exist (a window, a resource, a file)
    not_allowed,   // refused by a rule: the file scope, the origin, a protected path
    io,            // an operating-system failure; os_code() holds its number when known
    cancelled,     // stopped by the user, a close or a newer request
    task_failed,   // a pooled task ended abnormally
    failed,        // any other failure of the command
  };

  static DesktopError invalid_args(std::string message) {
    return {Kind::invalid_args, std::move(message)};
  }
  static DesktopError not_found(std::string message) {
    return {Kind::not_found, std::move(message)};
  }
  static DesktopError not_allowed(std::string message) {
    return {Kind::not_allowed, std::move(message)};
  }
  static DesktopError cancelled(std::string message) {
    return {Kind::cancelled, std::move(message)};
  }
  static DesktopError task_failed(std::string message) {
    return {Kind::task_failed, std::move(message)};
  }
  static DesktopError failed(std::string message) { return {Kind::failed, std::move(message)}; }
  // The operating system's text for `code` ("No such file or directory (os error 2)").
  static DesktopError os(int code);
  // An operating-system failure with a text of its own; `code` may be 0 (none known).
  static DesktopError io(int code, std::string message) {
    return {Kind::io, std::move(message), code};
  }
  // An error of the platform layer, with its number.
  static DesktopError of(const platform::PlatformError& error);
  // An error of the shell layer, its class kept (a missing window is not found, a pooled
  // job's failure a task failure).
  static DesktopError of(const shell::ShellError& error);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int os_code() const { return os_code_; }

  // Compares the text the front end would see.
  friend bool operator==(const DesktopError& error, std::string_view text) {
    return error.message_ == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const DesktopError& error) {
    return out << error.message_;
  }

 private:
  DesktopError(Kind kind, std::string message, int os_code = 0)
      : kind_(kind), message_(std::move(message)), os_code_(os_code) {}

  Kind kind_;
  std::string message_;
  int os_code_;
};

// The kind's name as the front end receives it beside a rejection ("not_found").
std::string_view kind_name(DesktopError::Kind kind);

template <class T>
using Result = std::expected<T, DesktopError>;

// Shorthand for returning a failure: `return fail(DesktopError::failed(...));`
inline std::unexpected<DesktopError> fail(DesktopError error) {
  return std::unexpected(std::move(error));
}

// The error of a step whose error is already a DesktopError or a shell error.
inline std::unexpected<DesktopError> fail_with(const DesktopError& error) {
  return std::unexpected(error);
}
inline std::unexpected<DesktopError> fail_with(const shell::ShellError& error) {
  return fail(DesktopError::of(error));
}
std::unexpected<DesktopError> fail_with(const platform::PlatformError& error);
// A reader's error with its message (the JSON reader's, say).
template <class E>
requires requires(const E& e) {
  std::string(e.message);
}
std::unexpected<DesktopError> fail_with(const E& error) {
  return fail(DesktopError::failed(std::string(error.message)));
}

// A shell result as a Result.
template <class T>
Result<T> from_shell(shell::Result<T> result) {
  if (!result) return fail_with(result.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A Result as the shell's, for a hook or callback the shell calls, which only reports
// the message.
template <class T>
shell::Result<T> to_shell(Result<T> result) {
  if (!result) return shell::fail(shell::ShellError::failed(result.error().message()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A pooled task's own result, or a task failure when it ended abnormally (the pool's
// text).
template <class T>
Result<T> joined(std::expected<Result<T>, shell::ShellError> outcome) {
  if (!outcome) return fail(DesktopError::task_failed(outcome.error().message()));
  return std::move(*outcome);
}

}  // namespace plotvane::app

template <>
struct fmt::formatter<plotvane::app::DesktopError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const plotvane::app::DesktopError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
