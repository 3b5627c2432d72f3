// Absolute URLs as libcurl's URL API reads them, for the checks the programs make
// before anything is sent (scheme, host).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "plotvane/http/http_error.h"

namespace plotvane::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as libcurl gives it (an IPv6 address in brackets)
};

// The parts of `url`, or invalid_url with libcurl's text for why it is not one
// (unavailable with the loader's text when libcurl is missing; setup when out of memory).
std::expected<UrlParts, HttpError> parse_url(std::string_view url);

}  // namespace plotvane::http
