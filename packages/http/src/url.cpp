/*
 * Splits a URL into scheme and host with libcurl's URL parser, called through the table from
 * detail::curl().
 */
#include "plotvane/http/url.h"

#include <memory>

#include "curl_api.h"

namespace plotvane::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { detail::curl().url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  const auto& api = detail::curl();
  char* raw = nullptr;
  // A part that is absent or cannot be read becomes an empty string, not an error.
  if (api.url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::string text(raw);
  // libcurl allocated this text, so its own free must release it, after the copy.
  api.free(raw);
  return text;
}

}  // namespace

std::expected<UrlParts, HttpError> parse_url(std::string_view url) {
  const auto& api = detail::curl();
  if (!api.error.empty()) return std::unexpected(HttpError::unavailable(api.error));
  std::unique_ptr<CURLU, UrlDeleter> parsed(api.url());
  if (!parsed) return std::unexpected(HttpError::setup(api.easy_strerror(CURLE_OUT_OF_MEMORY)));
  // url_set needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  if (const CURLUcode rc = api.url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK)
    return std::unexpected(HttpError::invalid_url(api.url_strerror(rc)));
  return UrlParts{url_part(parsed.get(), CURLUPART_SCHEME), url_part(parsed.get(), CURLUPART_HOST)};
}

}  // namespace plotvane::http
