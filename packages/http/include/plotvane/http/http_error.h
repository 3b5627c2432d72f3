// HttpError: the one error type of the HTTP package, for the calls that fail before any
// request is sent (making a client, reading a URL). The kind says what failed; the
// message is libcurl's or the loader's text, which the programs show unchanged.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace plotvane::http {

class HttpError {
 public:
  enum class Kind {
    unavailable,  // libcurl could not be loaded or initialised
    setup,        // libcurl refused to make or configure a handle
    invalid_url,  // the text is not an absolute URL libcurl accepts
  };

  static HttpError unavailable(std::string message) {
    return {Kind::unavailable, std::move(message)};
  }
  static HttpError setup(std::string message) { return {Kind::setup, std::move(message)}; }
  static HttpError invalid_url(std::string message) {
    return {Kind::invalid_url, std::move(message)};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Compares the text the programs would show.
  friend bool operator==(const HttpError& error, std::string_view text) {
    return error.message_ == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const HttpError& error) {
    return out << error.message_;
  }

 private:
  HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace plotvane::http
