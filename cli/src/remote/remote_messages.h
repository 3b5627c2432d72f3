// The texts of the service client: requests, sign-in, jobs, listings, downloads and
// remote rendering. One function per message; the failure sites use nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plotvane::cli::messages {

// Requests to the service.
std::string backend_request_failed(std::string_view url, std::string_view cause);
// True words the message for cloud execution, false for access to a remote drawing.
std::string sign_in_required(bool cloud_endpoint);
std::string endpoint_unavailable(std::string_view url);
// `status` is the numeric HTTP code; the function turns it into text itself.
std::string invalid_json_response(std::string_view url, long status, std::string_view cause);
// The functions returning string_view refer to string literals, so their results may be kept
// without a copy.
std::string_view backend_default_message();
std::string backend_detail(std::string_view message, long status, std::string_view url);
std::string cloud_unavailable(std::string_view detail);
std::string_view plain_http_refused();
std::string scheme_refused(std::string_view scheme);
std::string client_setup_failed(std::string_view cause);
// `limit` counts bytes, whatever unit the text then shows.
std::string answer_too_large(std::string_view url, std::size_t limit);

// Sign-in state.
std::string_view token_source_flag();
std::string_view token_source_env();
std::string_view token_source_keyring();
std::string_view no_session_directory();
std::string_view no_bearer_token();
// `message` is appended as a sentence of its own, so it should be complete.
std::string cloud_sign_in_required(std::string_view message);
// `source` is a text from token_source_text; the result goes into the `source` field of the
// sign-in status.
std::string status_connection_failed(std::string_view source, std::string_view cause);
std::string status_server_returned(std::string_view source, long status);
// Stands in the same field when no token could be resolved at all.
std::string_view status_no_token_source();
std::string_view token_not_header_safe();
std::string_view login_token_on_command_line();
std::string_view login_stdin_empty();

// Jobs.
std::string_view missing_job_id();
std::string job_progress(std::string_view job_id);
// `job_id` is also repeated inside the resume command that the text suggests, so it must be the ID
// that command accepts.
std::string job_timed_out(std::string_view job_id, std::string_view last_status);
std::string_view sql_execution_failed();
std::string_view sql_without_result();
std::string_view drawing_update_failed();

// Listings, files and downloads.
std::string_view missing_elements();
std::string_view pagination_stalled();
std::string remote_element_not_found(std::string_view element_id);
// Like the element text above, this names the thing only and does not say what went wrong.
std::string remote_file_not_found(std::string_view file_id);
std::string download_failed(std::string_view cause);
std::string download_http_status(long status);
std::string_view too_many_redirects();
// `cause` fits the wording that refuse_url returns.
std::string redirect_refused(std::string_view cause);
std::string download_stream_failed(std::string_view cause);
std::string_view extracted_too_large();
std::string_view snapshot_without_url();

// Remote rendering.
std::string_view remote_render_needs_auth();
std::string_view no_drawing_snapshot();
// `export_answer` is inserted unchanged at the end.
std::string remote_render_failed(std::string_view export_answer);

}  // namespace plotvane::cli::messages
