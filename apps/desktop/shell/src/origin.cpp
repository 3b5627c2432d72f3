/*
 * Turns a page path into a full URL and refuses one that leaves the application's origin.
 * page_url() builds the URL according to how the path starts, then is_same_origin() judges the
 * result. The origin is expected without a trailing slash.
 */
#include "plotvane/shell/origin.h"

#include <fmt/format.h>

#include <cctype>

namespace plotvane::shell {

namespace {

// A colon must come before any other character a scheme cannot hold: "a:b" has a scheme, "a/b:c"
// does not.
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

Result<std::string> page_url(std::string_view origin, std::string_view path) {
  std::string url;
  if (has_scheme(path)) {
    url = std::string(path);
  } else if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) {
    // Two slashes name a host, so only the origin's scheme is kept and the check below decides.
    url = fmt::format("{}:{}", origin.substr(0, origin.find(':')), path);
  } else if (!path.empty() && is_slash(path[0])) {
    url = fmt::format("{}/{}", origin, path.substr(1));
  } else {
    url = fmt::format("{}/{}", origin, path);
  }
  if (!is_same_origin(url, origin)) {
    return fail(
        ShellError::failed(fmt::format("page path leaves the application's origin: {}", path)));
  }
  return url;
}

bool is_same_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

}  // namespace plotvane::shell
