/*
 * Finds the bearer token for a command, changes the stored one at login and logout, and checks a
 * token against the service. resolve_bearer_token tries the flag, the environment and the
 * credential store in that order and records which one supplied the token. Login and logout share
 * a marker file with the reading side: it is written before the store is touched, and stored_token
 * ignores the store unless the marker is known to be absent. check_auth_status resolves a token,
 * sends it through ask_session and turns every outcome into an AuthStatus rather than an error.
 */
#include "remote/sign_in.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "plotvane/platform/credentials.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/product.h"
#include "plotvane/platform/utf8.h"
#include "remote/api_client.h"
#include "remote/remote_messages.h"
#include "remote/url_policy.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
namespace product = platform::product;
namespace utf8 = platform::utf8;

constexpr std::string_view kMarkerName = "session-restore-disabled";

// Unknown covers a marker whose status could not be read for a reason other than not found.
// stored_token treats it like Present, so an unreadable folder never leads to the stored token
// being used.
enum class MarkerState { Absent, Present, Unknown };

MarkerState marker_state(const fs::path& marker) {
  auto status = platform::file_status(marker);
  if (status) return MarkerState::Present;
  return status.error().is_not_found() ? MarkerState::Absent : MarkerState::Unknown;
}

// Blank text gives nullopt, not an empty token, so a flag of only spaces lets resolve_bearer_token
// go on to the environment and then the store.
std::optional<std::string> trimmed_token(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<ResolvedToken> stored_token() {
  auto marker = session_restore_marker_path();
  // The marker is checked before the store is read, so a login or logout stopped halfway does not
  // hand out a token.
  if (!marker || marker_state(*marker) != MarkerState::Absent) return std::nullopt;
  auto loaded = platform::load_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount);
  // Two layers are tested: the load itself may have failed, or it may have worked and found
  // nothing. A blank token counts as none, but any other is returned untrimmed.
  if (!loaded || !*loaded || utf8::is_blank(**loaded)) return std::nullopt;
  return ResolvedToken{std::move(**loaded), TokenSource::Keyring};
}

CliResult<void> remove_marker(const fs::path& marker) {
  auto removed = platform::remove_file(marker);
  if (removed || removed.error().is_not_found()) return {};
  return fail(CliError::auth(removed.error().message()));
}

// A `status` of 0 means no HTTP answer arrived, and `failure` then says why. With any other status
// `failure` stays unset, even if the body could not be read.
struct SessionAnswer {
  std::optional<std::string> failure;  // the client's description when nothing came back
  long status = 0;
  std::string body;
};

SessionAnswer ask_session(const std::string& url, const std::string& token, const TlsTrust& trust) {
  // The address is checked before a client exists, so a refused URL never sees the token.
  if (auto refusal = refuse_url(url)) return {std::move(refusal), 0, {}};
  const std::string authorization = "Bearer " + token;
  // A line break inside the token would otherwise end the header line and begin another one.
  if (!http::is_header_value_safe(authorization))
    return {std::string(messages::token_not_header_safe()), 0, {}};
  auto client = http::Client::create(trust, token);
  if (!client) return {messages::client_setup_failed(client.error().message()), 0, {}};
  SessionAnswer answer;
  http::Request request;
  request.url = url;
  // "Accept:" removes libcurl's own Accept header: the request carries Authorization only.
  request.header_lines = {"Authorization: " + authorization, "Accept:"};
  bool too_large = false;
  http::Handlers handlers;
  // The collector fills answer.body during perform, so `answer` and `too_large` have to live until
  // that call returns.
  handlers.body = http::collect_bounded(answer.body, kAnswerLimit, &too_large);
  const http::Result result = client->perform(request, handlers);
  answer.status = result.status;
  if (answer.status == 0)
    answer.failure = result.failure;
  else if (!result.ok)
    answer.body.clear();  // an unreadable or oversized body counts as no JSON
  return answer;
}

// Missing keys and values that are not strings both give nullopt: an "id" of 42 leaves the user ID
// unset instead of throwing.
std::optional<std::string> user_text(const nlohmann::json& user, const char* key) {
  if (!user.is_object()) return std::nullopt;
  const auto it = user.find(key);
  if (it == user.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view token_source_text(TokenSource source) {
  switch (source) {
    case TokenSource::Flag:
      return messages::token_source_flag();
    case TokenSource::Env:
      return messages::token_source_env();
    case TokenSource::Keyring:
      return messages::token_source_keyring();
  }
  // Reached only for a value outside the three enumerators; the switch has no default, so
  // compilers can warn when a new source is not handled.
  return messages::token_source_flag();
}

CliResult<fs::path> session_restore_marker_path() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail(CliError::auth(std::string(messages::no_session_directory())));
  return *roaming / std::string(product::kAppIdentifier) / std::string(kMarkerName);
}

CliResult<void> write_session_restore_marker(const fs::path& marker) {
  std::error_code error;
  if (marker.has_parent_path()) {
    // An existing folder is not an error here; create_directories sets `error` only when the
    // folder cannot be provided.
    fs::create_directories(marker.parent_path(), error);
    if (error) return fail(CliError::auth(platform::os_error_text(error.value())));
  }
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  // errno is copied straight after the open, before another call can change it. If the system left
  // it at 0, EIO is reported so that the failure still has a text.
  const int saved = errno;
  if (!out) return fail(CliError::auth(platform::os_error_text(saved == 0 ? EIO : saved)));
  return {};
}

CliResult<ResolvedToken> resolve_bearer_token(const std::optional<std::string>& flag) {
  if (flag) {
    if (auto token = trimmed_token(*flag))
      return ResolvedToken{std::move(*token), TokenSource::Flag};
  }
  if (const char* env = std::getenv("PLOTVANE_TOKEN"); env != nullptr && utf8::is_valid(env)) {
    if (auto token = trimmed_token(env)) return ResolvedToken{std::move(*token), TokenSource::Env};
  }
  if (auto stored = stored_token()) return std::move(*stored);
  return fail(CliError::auth(std::string(messages::no_bearer_token())));
}

CliResult<void> save_bearer_login(std::string_view token) {
  auto marker = session_restore_marker_path();
  if (!marker) return fail(marker.error());
  if (auto written = write_session_restore_marker(*marker); !written) return written;
  // If storing fails, the function returns with the marker still in place, so whatever the store
  // holds stays ignored until a later login succeeds.
  auto stored =
      platform::persist_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount, token);
  if (!stored) return fail(CliError::auth(std::move(stored.error().message)));
  return remove_marker(*marker);
}

CliResult<void> clear_bearer_login() {
  auto marker = session_restore_marker_path();
  if (!marker) return fail(marker.error());
  if (auto written = write_session_restore_marker(*marker); !written) return written;
  // A failed delete also leaves the marker behind, so resolve_bearer_token skips the token that is
  // still stored.
  auto deleted =
      platform::delete_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount);
  if (!deleted) return fail(CliError::auth(std::move(deleted.error().message)));
  return {};
}

std::string token_preview(std::string_view token) {
  if (token.size() <= 10) return "***";
  // Decoding comes before cutting, so the cuts fall between characters and not inside a UTF-8
  // sequence. For example, "abcdefghijkl" becomes "abcd...ijkl".
  const std::string text = utf8::decode_lossy(token);
  return std::string(utf8::first_scalars(text, 4)) + "..." +
         std::string(utf8::last_scalars(text, 4));
}

AuthStatus check_auth_status(std::string_view api_url, const std::optional<std::string>& flag,
                             const TlsTrust& trust) {
  auto resolved = resolve_bearer_token(flag);
  AuthStatus status;
  if (!resolved) {
    status.source = messages::status_no_token_source();
    return status;
  }
  const std::string_view source = token_source_text(resolved->source);
  const std::string url = trim_trailing_slashes(api_url) + "/session";
  const SessionAnswer answer = ask_session(url, resolved->token, trust);
  if (answer.failure) {
    status.source = messages::status_connection_failed(source, *answer.failure);
    return status;
  }
  if (answer.status < 200 || answer.status > 299) {
    status.source = messages::status_server_returned(source, answer.status);
    return status;
  }
  // The 2xx status alone decides `authenticated`. A body that is not JSON, or was cleared as too
  // large, becomes a null value and only leaves the ID, email and name unset.
  const nlohmann::json body = platform::json::parse_outside(answer.body).value_or(nlohmann::json());
  const nlohmann::json user =
      body.is_object() && body.contains("user") ? body["user"] : nlohmann::json();
  status.authenticated = true;
  status.source = source;
  status.user_id = user_text(user, "id");
  status.email = user_text(user, "email");
  status.name = user_text(user, "name");
  status.token_preview = token_preview(resolved->token);
  return status;
}

}  // namespace plotvane::cli
