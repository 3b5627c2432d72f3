// The client of the web service's CLI API: every call is a POST of a compact JSON
// body to "{base}/api/cli/v1/{endpoint}", every answer a JSON value, and every failure
// one CliError with a fixed text and the kind that picks the exit code.
//
// One ApiClient per command; it keeps one libcurl handle so that the command's
// requests share their connections. Requests are never retried.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "remote/curl_handle.h"

namespace plotvane::cli {

// The endpoints whose 401 and 403 answers speak of cloud execution.
inline constexpr std::string_view kPythonRunEndpoint = "python/run";
inline constexpr std::string_view kSqliteRunEndpoint = "sqlite/run";
inline constexpr std::string_view kJobsGetEndpoint = "jobs/get";

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{330'000};
  // The total time-out of one "jobs/get" request.
  std::chrono::milliseconds job_poll_timeout{22'000};
  TlsTrust trust;
};

class ApiClient {
 public:
  // A client for `api_url` (every trailing "/" removed) sending "Bearer {token}" when
  // that is a valid header value (else no Authorization at all). A libcurl handle
  // that cannot be configured is a General error.
  static CliResult<ApiClient> create(std::string_view api_url, std::string token,
                                     const ClientSettings& settings = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& token() const { return token_; }
  const ClientSettings& settings() const { return settings_; }
  // base_url + "/api/cli/v1/" + endpoint.
  std::string endpoint_url(std::string_view endpoint) const;

  // Sends one request; `timeout` replaces the total time-out for this request only.
  // Failures are mapped as the service contract fixes them (see api_client.cpp).
  CliResult<nlohmann::json> post(std::string_view endpoint, const nlohmann::json& body,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  ApiClient(std::string base_url, std::string token, ClientSettings settings, CurlHandle handle,
            CurlHeaders headers)
      : base_url_(std::move(base_url)),
        token_(std::move(token)),
        settings_(std::move(settings)),
        handle_(std::move(handle)),
        headers_(std::move(headers)) {}

  std::string base_url_;
  std::string token_;
  ClientSettings settings_;
  CurlHandle handle_;
  CurlHeaders headers_;
};

// `api_request`: POSTs `body` to `endpoint`; "jobs/get" uses the poll time-out.
CliResult<nlohmann::json> api_request(ApiClient& client, std::string_view endpoint,
                                      const nlohmann::json& body);

// The base URL with every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view url);

// "The backend could not complete this operation" unless the answer's error.message
// or error (a string) says better.
std::string backend_error_message(const nlohmann::json& answer);

}  // namespace plotvane::cli
