#include "remote/api_client.h"

#include <fmt/format.h>

#include "remote/remote_messages.h"
#include "remote/url_policy.h"

namespace plotvane::cli {
namespace {

struct BodySink {
  CURL* handle = nullptr;
  std::string* body = nullptr;
};

// A 401 answer is mapped without its body, so reading stops as soon as one shows.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 401) return 0;
  sink->body->append(data, size * count);
  return size * count;
}

bool is_cloud_endpoint(std::string_view endpoint) {
  return endpoint == kPythonRunEndpoint || endpoint == kSqliteRunEndpoint;
}

// The reader's description without nlohmann's "[json.exception.x.y] " id.
std::string parse_error_text(const nlohmann::json::parse_error& error) {
  std::string_view text = error.what();
  if (const auto close = text.find("] ");
      text.starts_with("[json.exception") && close != text.npos) {
    text.remove_prefix(close + 2);
  }
  return std::string(text);
}

CliError map_unsuccessful_status(long status, const nlohmann::json& answer, std::string_view url,
                                 bool cloud) {
  const std::string detail = messages::backend_detail(backend_error_message(answer), status, url);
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

std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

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
  auto handle = CurlHandle::create(settings.trust);
  if (!handle) return fail(handle.error());
  CurlHeaders headers;
  const std::string authorization = "Bearer " + token;
  bool ok = true;
  if (is_header_value_safe(authorization)) ok = headers.append("Authorization: " + authorization);
  // "Expect:" keeps libcurl from adding "Expect: 100-continue" to large bodies.
  ok = ok && headers.append("Accept: application/json") &&
       headers.append("Content-Type: application/json") && headers.append("Expect:");
  ok =
      ok && handle->set(CURLOPT_HTTPHEADER, headers.get()) && handle->set(CURLOPT_POST, 1L) &&
      handle->set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())) &&
      handle->set(CURLOPT_WRITEFUNCTION, &collect_body);
  if (!ok) return fail(CliError::general(messages::client_setup_failed("configuration refused")));
  return ApiClient(trim_trailing_slashes(api_url), std::move(token), settings, std::move(*handle),
                   std::move(headers));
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
  const std::string payload = body.dump();
  std::string answer_body;
  BodySink sink{handle_.get(), &answer_body};
  const auto limit = timeout.value_or(settings_.total_timeout);
  handle_.reset_error();
  const bool ok =
      handle_.set(CURLOPT_URL, url.c_str()) && handle_.set(CURLOPT_POSTFIELDS, payload.data()) &&
      handle_.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) &&
      handle_.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit.count()))) &&
      handle_.set(CURLOPT_WRITEDATA, &sink);
  if (!ok) return fail(CliError::general(messages::client_setup_failed("request refused")));

  const CURLcode code = curl_easy_perform(handle_.get());
  const long status = handle_.response_code();
  const bool cloud = is_cloud_endpoint(endpoint);
  if (status == 0) {
    return fail(CliError::general(messages::backend_request_failed(url, handle_.describe(code))));
  }
  if (status == 401) return fail(CliError::auth(messages::sign_in_required(cloud)));

  nlohmann::json answer;
  std::string unreadable;
  if (code != CURLE_OK) {
    unreadable = handle_.describe(code);
  } else {
    try {
      answer = nlohmann::json::parse(answer_body);
    } catch (const nlohmann::json::parse_error& error) {
      unreadable = parse_error_text(error);
    }
  }
  if (!unreadable.empty()) {
    if (status == 404) return fail(CliError::general(messages::endpoint_unavailable(url)));
    return fail(CliError::general(messages::invalid_json_response(url, status, unreadable)));
  }
  if (status >= 200 && status <= 299) return answer;
  return fail(map_unsuccessful_status(status, answer, url, cloud));
}

CliResult<nlohmann::json> api_request(ApiClient& client, std::string_view endpoint,
                                      const nlohmann::json& body) {
  if (endpoint == kJobsGetEndpoint)
    return client.post(endpoint, body, client.settings().job_poll_timeout);
  return client.post(endpoint, body);
}

}  // namespace plotvane::cli
