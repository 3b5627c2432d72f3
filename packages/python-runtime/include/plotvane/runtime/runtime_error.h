// RuntimeError: the one error type of the runtime package. The kind says what failed;
// the message is the exact text the programs show (the package's own catalogue text, the
// operating system's or the JSON reader's), carried out unchanged.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace plotvane::platform {
class PlatformError;
}

namespace plotvane::runtime {

class RuntimeError {
 public:
  enum class Kind {
    io,               // an operating-system failure; os_code() holds its number when known
    invalid_profile,  // the setup profile failed a verification check
    json,             // a manifest could not be read, or a value not serialised
    cancelled,        // the caller asked the setup to stop
    timed_out,        // a setup step ran past its time limit
    step_failed,      // a setup step could not start, or ended unsuccessfully
    no_data_dir,      // the local application-data folder is unknown
  };

  // errno `code` with the operating system's text.
  static RuntimeError os(int code);
  static RuntimeError of(const platform::PlatformError& error);
  static RuntimeError invalid_profile(std::string message) {
    return {Kind::invalid_profile, std::move(message)};
  }
  static RuntimeError json(std::string message) { return {Kind::json, std::move(message)}; }
  static RuntimeError cancelled(std::string message) {
    return {Kind::cancelled, std::move(message)};
  }
  static RuntimeError timed_out(std::string message) {
    return {Kind::timed_out, std::move(message)};
  }
  static RuntimeError step_failed(std::string message) {
    return {Kind::step_failed, std::move(message)};
  }
  static RuntimeError no_data_dir(std::string message) {
    return {Kind::no_data_dir, std::move(message)};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int os_code() const { return os_code_; }
  // The same error with `text` put after its message (a step's kept output lines).
  RuntimeError with_suffix(std::string_view text) &&;

  // Compares the text the programs would show.
  friend bool operator==(const RuntimeError& error, std::string_view text) {
    return error.message_ == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const RuntimeError& error) {
    return out << error.message_;
  }

 private:
  RuntimeError(Kind kind, std::string message, int os_code = 0)
      : kind_(kind), message_(std::move(message)), os_code_(os_code) {}

  Kind kind_;
  std::string message_;
  int os_code_;
};

}  // namespace plotvane::runtime
