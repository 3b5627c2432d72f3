// The client of the web service's CLI API: every call is a POST of a compact JSON
// body to "{base}/api/cli/v1/{endpoint}", every answer a JSON value, and every failure
// one CliError with a fixed text and the kind that picks the exit code.
//
// One ApiClient per command; it keeps one HTTP client so that the command's requests
// share their connections. Requests are never retried. Answers are read up to
// ClientSettings::answer_limit and parsed through the one entry for outside JSON (with
// its nesting limit); texts taken from an answer never carry the bearer token.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.h"
#include "plotvane/http/client.h"

namespace plotvane::cli {

using http::TlsTrust;

// The largest answer body read from the service.
inline constexpr std::size_t kAnswerLimit = std::size_t{64} << 20;  // 64 MiB

// The endpoints whose 401 and 403 answers speak of cloud execution.
inline constexpr std::string_view kPythonRunEndpoint = "python/run";
inline constexpr std::string_view kSqliteRunEndpoint = "sqlite/run";
inline constexpr std::string_view kJobsGetEndpoint = "jobs/get";

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{330'000};
  // The total time-out of one "jobs/get" request.
  std::chrono::milliseconds job_poll_timeout{22'000};
  // A longer answer fails with "Response from {url} is larger than the limit of ...".
  std::size_t answer_limit = kAnswerLimit;
  TlsTrust trust;
};

class ApiClient {
 public:
  // A client for `api_url` (every trailing "/" removed) sending "Bearer {token}" when
  // that is a valid header value (else no Authorization at all). An HTTP client that
  // cannot be made is a General error.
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

  // `text` (taken from an answer) with the bearer token replaced by "***".
  std::string redact(std::string_view text) const { return http::redact(text, token_); }

 private:
  ApiClient(std::string base_url, std::string token, ClientSettings settings, http::Client client,
            std::vector<std::string> header_lines)
      : base_url_(std::move(base_url)),
        token_(std::move(token)),
        settings_(std::move(settings)),
        client_(std::move(client)),
        header_lines_(std::move(header_lines)) {}

  std::string base_url_;
  std::string token_;
  ClientSettings settings_;
  http::Client client_;
  std::vector<std::string> header_lines_;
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
