/*
 * Creates libcurl easy handles with one shared configuration, and supports them with header list
 * growth and a check of header values. Creation initialises libcurl for the process, makes the
 * handle, attaches an error buffer and then sets options until one is refused. A failed transfer
 * is later described from that buffer, so it has to be cleared before each transfer or an earlier
 * text would be reported.
 */
#include "remote/curl_handle.h"

#include <array>
#include <mutex>
#include <utility>

#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CliResult<CurlHandle> CurlHandle::create(const TlsTrust& trust) {
  global_init_once();
  CurlHandle handle;
  handle.handle_.reset(curl_easy_init());
  if (!handle.handle_) return fail(CliError::general(messages::client_setup_failed("no handle")));
  // libcurl keeps the raw address of this array, so it lives on the heap: moving the CurlHandle
  // moves the pointer and leaves the array in place.
  handle.error_buffer_ = std::make_unique<ErrorBuffer>();
  handle.reset_error();
  bool ok = handle.set(CURLOPT_ERRORBUFFER, handle.error_buffer_->data()) &&
            handle.set(CURLOPT_NOSIGNAL, 1L) && handle.set(CURLOPT_PROTOCOLS_STR, "http,https") &&
            handle.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
            handle.set(CURLOPT_FOLLOWLOCATION, 0L) && handle.set(CURLOPT_SSL_VERIFYPEER, 1L) &&
            handle.set(CURLOPT_SSL_VERIFYHOST, 2L) &&
            handle.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (ok && trust.ca_bundle) ok = handle.set(CURLOPT_CAINFO, trust.ca_bundle->c_str());
  if (!ok)
    return fail(
        CliError::general(messages::client_setup_failed(handle.describe(CURLE_UNKNOWN_OPTION))));
  return handle;
}

std::string CurlHandle::describe(CURLcode code) const {
  if (error_buffer_ && error_buffer_->front() != '\0') return std::string(error_buffer_->data());
  return curl_easy_strerror(code);
}

long CurlHandle::response_code() const {
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool CurlHeaders::append(const std::string& line) {
  // On failure curl_slist_append returns null and leaves the old list intact, so `list_` is
  // overwritten only after the check; assigning directly would leak the list.
  curl_slist* grown = curl_slist_append(list_, line.c_str());
  if (grown == nullptr) return false;
  list_ = grown;
  return true;
}

bool is_header_value_safe(std::string_view value) {
  for (const char c : value) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would be negative and be
    // refused as less than 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace plotvane::cli
