/*
 * Builds the texts that the service client shows or puts into its errors. Messages with variable
 * parts are formatted into a new std::string, while fixed ones are returned as views of string
 * literals, which stay valid for the whole run and need no owner. Several functions take a
 * `cause`, `detail` or `source` that is itself a finished text, so messages nest: the result of
 * one becomes the argument of another. HTTP codes pass through http::status_text first, so they
 * read alike in every message that shows one.
 */
#include "remote/remote_messages.h"

#include <fmt/format.h>

#include "plotvane/http/status.h"

namespace plotvane::cli::messages {

using http::status_text;

std::string backend_request_failed(std::string_view url, std::string_view cause) {
  return fmt::format(
      "Backend request to {} failed: {}. Check your connection to the Plotvane API or the "
      "configured --api-url.",
      url, cause);
}

// Only the purpose in the middle changes with the flag; the closing sentence about the session is
// shared by both cases.
std::string sign_in_required(bool cloud_endpoint) {
  return fmt::format("Sign in to Plotvane to {}. The session is missing or expired.",
                     cloud_endpoint ? "use cloud execution" : "access the remote drawing");
}

std::string endpoint_unavailable(std::string_view url) {
  return fmt::format(
      "CLI API endpoint {} is unavailable. Update the backend to support this CLI version.", url);
}

std::string invalid_json_response(std::string_view url, long status, std::string_view cause) {
  return fmt::format("Invalid JSON response from {} (HTTP {}): {}", url, status_text(status),
                     cause);
}

std::string_view backend_default_message() {
  return "The backend could not complete this operation";
}

// Appends the status and address to a message that is already complete, so `message` should not
// end in a full stop.
std::string backend_detail(std::string_view message, long status, std::string_view url) {
  return fmt::format("{} (HTTP {} at {})", message, status_text(status), url);
}

std::string cloud_unavailable(std::string_view detail) {
  return fmt::format("Cloud execution is unavailable for this account or drawing. {}", detail);
}

std::string answer_too_large(std::string_view url, std::size_t limit) {
  // A limit that is a whole multiple of 1048576 bytes is shown in MiB, anything else in exact
  // bytes, so the text never rounds. For example, 2097152 gives "2 MiB" and 1500000 gives "1500000
  // bytes".
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string size =
      limit % kMiB == 0 ? fmt::format("{} MiB", limit / kMiB) : fmt::format("{} bytes", limit);
  return fmt::format("Response from {} is larger than the limit of {}", url, size);
}

// Worded as a cause, in lower case and without a full stop, because refuse_url returns it for
// embedding. In the session check it ends up as "flag (--token) (connection failed: plain http is
// only allowed to a loopback address)".
std::string_view plain_http_refused() {
  return "plain http is only allowed to a loopback address";
}

std::string scheme_refused(std::string_view scheme) {
  return fmt::format(
      "scheme \"{}\" is not allowed (only https, and plain http to a loopback address)", scheme);
}

std::string client_setup_failed(std::string_view cause) {
  return fmt::format("Failed to set up the HTTP client: {}", cause);
}

std::string_view token_source_flag() {
  return "flag (--token)";
}
std::string_view token_source_env() {
  return "environment (PLOTVANE_TOKEN)";
}
// The identifier is part of the literal and is not built from product::kAppIdentifier, which the
// credential store calls use, so a change to that constant does not reach this text.
std::string_view token_source_keyring() {
  return "system keyring (com.harvolin.plotvane)";
}

std::string_view no_session_directory() {
  return "Cannot locate the shared session directory";
}

std::string_view no_bearer_token() {
  return "No bearer token found. Please login via the Plotvane desktop app, set PLOTVANE_TOKEN, or "
         "pass --token <TOKEN>.";
}

std::string cloud_sign_in_required(std::string_view message) {
  return fmt::format("Cloud execution requires signing in to Plotvane. {}", message);
}

std::string status_connection_failed(std::string_view source, std::string_view cause) {
  return fmt::format("{} (connection failed: {})", source, cause);
}

// Keeps the token's source in front, so a rejected token can be traced to the flag, the
// environment or the keyring.
std::string status_server_returned(std::string_view source, long status) {
  return fmt::format("{} (server returned HTTP {})", source, status_text(status));
}

std::string_view status_no_token_source() {
  return "none";
}

// Another lower-case cause: ask_session returns it as its failure, and check_auth_status wraps it
// in the connection-failed text.
std::string_view token_not_header_safe() {
  return "the token is not a valid HTTP header value";
}

std::string_view login_token_on_command_line() {
  return "Warning: a token given on the command line can be read by other programs and stays in "
         "the shell history; pipe it in with `plotvane auth login -` instead.";
}

std::string_view login_stdin_empty() {
  return "auth login - reads the token from standard input, but none was piped in";
}

std::string_view missing_job_id() {
  return "Missing sandbox job ID";
}

std::string job_progress(std::string_view job_id) {
  return fmt::format("Plotvane job {}", job_id);
}

// The numbered placeholders let the job ID appear twice from one argument. fmt does not allow
// numbered and plain {} placeholders in the same string, so an added one needs a number too.
std::string job_timed_out(std::string_view job_id, std::string_view last_status) {
  return fmt::format("Job {0} was last {1}. Resume with plotvane check-job {0}.", job_id,
                     last_status);
}

std::string_view sql_execution_failed() {
  return "SQL execution failed";
}
std::string_view sql_without_result() {
  return "SQL job completed without a result";
}
std::string_view drawing_update_failed() {
  return "Drawing update failed";
}

std::string_view missing_elements() {
  return "Missing elements in response";
}
std::string_view pagination_stalled() {
  return "Element pagination did not advance";
}

// Yields a noun phrase and not a sentence: the ID e7 gives "Element 'e7'".
std::string remote_element_not_found(std::string_view element_id) {
  return fmt::format("Element '{}'", element_id);
}

std::string remote_file_not_found(std::string_view file_id) {
  return fmt::format("External file '{}'", file_id);
}

std::string download_failed(std::string_view cause) {
  return fmt::format("Download failed: {}", cause);
}

std::string download_http_status(long status) {
  return fmt::format("Download returned HTTP {}", status_text(status));
}

std::string download_stream_failed(std::string_view cause) {
  return fmt::format("Failed to read download stream: {}", cause);
}

// libcurl's own text for the same condition.
std::string_view too_many_redirects() {
  return "Number of redirects hit maximum amount";
}

std::string redirect_refused(std::string_view cause) {
  return fmt::format("redirect refused: {}", cause);
}

// The figure is fixed in the text, unlike in answer_too_large, which works it out from the limit
// it is given.
std::string_view extracted_too_large() {
  return "Extracted file exceeds 1 GiB";
}

std::string_view snapshot_without_url() {
  return "Drawing snapshot export returned no download URL";
}

std::string_view remote_render_needs_auth() {
  return "Rendering a remote drawing requires authentication.";
}
std::string_view no_drawing_snapshot() {
  return "Backend did not return a drawing snapshot";
}

std::string remote_render_failed(std::string_view export_answer) {
  return fmt::format("Failed to render remote drawing: {}", export_answer);
}

}  // namespace plotvane::cli::messages
