// ShellError: the one error value of the shell layer: what its windows, webviews, event
// loop, pools, sockets, paths, plugins and backends fail with, and what the application's
// hooks hand back to it. The message is the exact text that reaches a log line, stderr or
// the front end; the kind says which class of failure it is, for the layer above, which
// keeps the class when it turns the error into its own (a pooled job's failure stays a
// task failure, a missing window stays not found).
#pragma once

#include <fmt/format.h>

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace plotvane::shell {

class ShellError {
 public:
  enum class Kind {
    not_found,    // the window or webview a call names does not exist
    io,           // an operating-system failure (a socket, a folder, a process)
    task_failed,  // a pooled job threw, or was discarded unrun
    failed,       // any other failure (a backend's, a plugin's, a hook's)
  };

  static ShellError not_found(std::string message) { return {Kind::not_found, std::move(message)}; }
  static ShellError io(std::string message) { return {Kind::io, std::move(message)}; }
  static ShellError task_failed(std::string message) {
    return {Kind::task_failed, std::move(message)};
  }
  static ShellError failed(std::string message) { return {Kind::failed, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Compares the text a log or the front end would see.
  friend bool operator==(const ShellError& error, std::string_view text) {
    return error.message_ == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const ShellError& error) {
    return out << error.message_;
  }

 private:
  ShellError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, ShellError>;

// Shorthand for returning a failure: `return fail(ShellError::failed(...));`
inline std::unexpected<ShellError> fail(ShellError error) {
  return std::unexpected(std::move(error));
}

}  // namespace plotvane::shell

template <>
struct fmt::formatter<plotvane::shell::ShellError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const plotvane::shell::ShellError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
