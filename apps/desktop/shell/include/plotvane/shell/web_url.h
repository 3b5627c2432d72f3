// The part of the WHATWG URL standard the application needs: absolute URLs of the
// special schemes with a host (scheme and host lower-cased, user info, default ports
// dropped, dot segments resolved, query and fragment kept), and the
// application/x-www-form-urlencoded reader and writer.
//
// A hand parser rather than libcurl's URL API (which the HTTP package uses for its own
// checks): the application's answers follow the browser's reading, which libcurl does
// not give: backslashes read as slashes in special schemes, tabs and line breaks
// dropped anywhere, "%2e" dot segments resolved, IPv4 hosts in the short and hexadecimal
// forms normalised, a file URL's "localhost" dropped, and the browser's error reasons.
// Every URL the desktop reads is read here: the scopes' pattern matcher (url_pattern.h)
// judges a URL as this reader gives it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plotvane::shell::url {

// Why a text is not an absolute URL: one of the browser's reasons ("empty host", ...).
struct UrlError {
  std::string_view message;
};

template <class T>
using UrlResult = std::expected<T, UrlError>;

struct WebUrl {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // as written in the URL
  std::optional<std::string> password;  // present after a user-info ":", even empty
  // The serialised host; for other schemes the host after "//" as written, else none.
  std::optional<std::string> host;
  std::optional<uint16_t> port;         // none when absent or the scheme's default
  std::string path;                     // serialised, "/" at least for special schemes
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The explicit port, else the scheme's default.
  std::optional<uint16_t> effective_port() const;
  // Scheme, host, port, path and query: what a request goes to (no user info, no fragment).
  std::string request_target() const;
};

std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; the error is the reason it is not one.
UrlResult<WebUrl> parse_web_url(std::string_view input);

// Name/value pairs of form-urlencoded text: "&"-separated, "+" as a blank, percent
// escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);
// The serialisation of one text: letters, digits and *-._ kept, the blank as "+", every
// other byte as "%XX" (upper-case hexadecimal).
std::string form_urlencode(std::string_view text);
// How a query value arrives after "name=" in a URL and its form reading: tabs and line
// breaks removed, trailing blanks and controls dropped, cut at "#" and then at "&", and
// decoded as form-urlencoded.
std::string decode_query_value(std::string_view raw);

}  // namespace plotvane::shell::url
