/*
 * Sends JSON requests to the service and turns each outcome into a parsed answer or one CliError.
 * The header lines are built once when the client is created and reused by every post, which
 * checks the URL, sends, and then sorts the result in a fixed order: no status, 401, oversized,
 * unreadable, and last the status of a readable answer. Service error text passes through
 * redaction before it enters an error.
 */
#include "remote/api_client.h"

#include <fmt/format.h>

#include "plotvane/platform/json/outside_text.h"
#include "remote/remote_messages.h"
#include "remote/url_policy.h"

namespace plotvane::cli {
namespace {

bool is_cloud_endpoint(std::string_view endpoint) {
  return endpoint == kPythonRunEndpoint || endpoint == kSqliteRunEndpoint;
}

// Only 400, 422 and 404 get a kind of their own here; a 403 stays general and merely gains the
// cloud wording, and anything else, such as 500 or a 3xx, is general with the plain detail.
CliError map_unsuccessful_status(long status, const std::string& message, std::string_view url,
                                 bool cloud) {
  const std::string detail = messages::backend_detail(message, status, url);
  switch (status) {
    case 400:
    case 422:
      return CliError::invalid_args(detail);
    case 404:
      return CliError::not_found(detail);
    case 403:
      return CliError::general(cloud ? messages::cloud_unavailable(detail) : detail);
    default:
      return CliError::general(detail);
  }
}

}  // namespace

// "base//" becomes "base", and a text of slashes only becomes empty.
std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Accepts {"error": {"message": "x"}} and {"error": "x"}, both giving "x"; any other shape, such
// as a numeric message, gives the default text.
std::string backend_error_message(const nlohmann::json& answer) {
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end()) {
      if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
      } else if (error->is_string()) {
        return error->get<std::string>();
      }
    }
  }
  return std::string(messages::backend_default_message());
}

CliResult<ApiClient> ApiClient::create(std::string_view api_url, std::string token,
                                       const ClientSettings& settings) {
  auto client = http::Client::create(settings.trust, token);
  if (!client)
    return fail(CliError::general(messages::client_setup_failed(client.error().message())));
  std::vector<std::string> lines;
  const std::string authorization = "Bearer " + token;
  // A token that fails the check is left out of the headers, since a line break in it could start
  // another header line, but the client still keeps it for redaction.
  if (http::is_header_value_safe(authorization)) lines.push_back("Authorization: " + authorization);
  // "Expect:" keeps libcurl from adding "Expect: 100-continue" to large bodies.
  lines.insert(lines.end(),
               {"Accept: application/json", "Content-Type: application/json", "Expect:"});
  return ApiClient(trim_trailing_slashes(api_url), std::move(token), settings, std::move(*client),
                   std::move(lines));
}

std::string ApiClient::endpoint_url(std::string_view endpoint) const {
  return fmt::format("{}/api/cli/v1/{}", base_url_, endpoint);
}

CliResult<nlohmann::json> ApiClient::post(std::string_view endpoint, const nlohmann::json& body,
                                          std::optional<std::chrono::milliseconds> timeout) {
  const std::string url = endpoint_url(endpoint);
  if (auto refusal = refuse_url(url)) {
    return fail(CliError::general(messages::backend_request_failed(url, *refusal)));
  }
  // Strings in the body must be valid UTF-8, or dump throws.
  const std::string payload = body.dump();
  http::Request request;
  request.method = http::Method::post;
  request.url = url;
  request.header_lines = header_lines_;
  request.body = payload;
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = timeout.value_or(settings_.total_timeout);
  std::string answer_body;
  bool too_large = false;
  http::Handlers handlers;
  // A 401 answer is mapped without its body, so reading stops as soon as one shows.
  handlers.body =
      [collect = http::collect_bounded(answer_body, settings_.answer_limit, &too_large)](
          long status, std::string_view bytes) { return status != 401 && collect(status, bytes); };
  const http::Result result = client_.perform(request, handlers);
  const long status = result.status;
  const bool cloud = is_cloud_endpoint(endpoint);
  if (status == 0) {
    return fail(CliError::general(messages::backend_request_failed(url, result.failure)));
  }
  // Must come before the look at result.ok and the body, because the handler above cut this answer
  // short on purpose.
  if (status == 401) return fail(CliError::auth(messages::sign_in_required(cloud)));
  // Checked before parsing, since the collected text is then only part of the answer.
  if (too_large)
    return fail(CliError::general(messages::answer_too_large(url, settings_.answer_limit)));

  nlohmann::json answer;
  std::string unreadable;
  if (!result.ok) {
    unreadable = result.failure;
  } else if (auto parsed = platform::json::parse_outside(answer_body)) {
    answer = std::move(*parsed);
  } else {
    // The reader's description may quote the answer, which may quote the token.
    unreadable = redact(parsed.error().message);
  }
  if (!unreadable.empty()) {
    // A 404 without readable JSON means the endpoint itself is not there; a 404 with JSON goes on
    // to become not_found.
    if (status == 404) return fail(CliError::general(messages::endpoint_unavailable(url)));
    return fail(CliError::general(messages::invalid_json_response(url, status, unreadable)));
  }
  // Reached only with a parsed body, so a 2xx status with unreadable JSON has already failed.
  if (status >= 200 && status <= 299) return answer;
  return fail(map_unsuccessful_status(status, redact(backend_error_message(answer)), url, cloud));
}

CliResult<nlohmann::json> api_request(ApiClient& client, std::string_view endpoint,
                                      const nlohmann::json& body) {
  // With the default settings a poll gives up after 22 seconds instead of 330.
  if (endpoint == kJobsGetEndpoint)
    return client.post(endpoint, body, client.settings().job_poll_timeout);
  return client.post(endpoint, body);
}

}  // namespace plotvane::cli
