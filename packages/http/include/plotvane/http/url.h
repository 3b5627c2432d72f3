// Absolute URLs as libcurl's URL API reads them, for the checks the programs make
// before anything is sent (scheme, host).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace plotvane::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as libcurl gives it (an IPv6 address in brackets)
};

// The parts of `url`, or libcurl's text for why it is not one (libcurl missing reads
// as the loader's text).
std::expected<UrlParts, std::string> parse_url(std::string_view url);

}  // namespace plotvane::http
