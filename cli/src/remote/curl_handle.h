// A libcurl easy handle owned by RAII, with the few steps every HTTP client of the
// tool shares: option setting that reports failure, the client's failure description
// and the trust settings for server certificates.
#pragma once

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/cli_error.h"

namespace plotvane::cli {

// Server certificates are verified against the system's certificate store. Tests
// trust a CA of their own through `ca_bundle`; nothing can turn verification off.
struct TlsTrust {
  std::optional<std::filesystem::path> ca_bundle;
};

class CurlHandle {
 public:
  // A new handle with the shared settings (no signals, http and https only, TLS
  // verified with `trust`); a handle that cannot be made or configured is a General error.
  static CliResult<CurlHandle> create(const TlsTrust& trust);

  CURL* get() const { return handle_.get(); }

  // Sets an option; false when libcurl refuses it.
  template <typename T>
  bool set(CURLoption option, T value) {
    return curl_easy_setopt(handle_.get(), option, value) == CURLE_OK;
  }

  // The client's description of a failed transfer: libcurl's detailed error buffer
  // when it holds text, else the generic text of `code`.
  std::string describe(CURLcode code) const;
  // Clears the error buffer before a transfer.
  void reset_error() { error_buffer_->front() = '\0'; }

  long response_code() const;

 private:
  struct Deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  using ErrorBuffer = std::array<char, CURL_ERROR_SIZE>;
  std::unique_ptr<CURL, Deleter> handle_;
  std::unique_ptr<ErrorBuffer> error_buffer_;
};

// One header list owned by RAII.
class CurlHeaders {
 public:
  CurlHeaders() = default;
  CurlHeaders(CurlHeaders&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  CurlHeaders& operator=(CurlHeaders&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~CurlHeaders() { curl_slist_free_all(list_); }
  bool append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Whether every byte of `value` may stand in an HTTP header value: horizontal tab or
// 0x20..0xFF except 0x7F. CR and LF in particular never reach the wire.
bool is_header_value_safe(std::string_view value);

}  // namespace plotvane::cli
