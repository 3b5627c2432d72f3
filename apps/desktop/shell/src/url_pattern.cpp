#include "plotvane/shell/url_pattern.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "plotvane/shell/web_url.h"

namespace plotvane::shell {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// Splits a pattern's "host[:port]"; the port as text ("" when absent).
bool split_host_port(std::string_view authority, std::string_view& host, std::string_view& port,
                     bool& has_port) {
  has_port = false;
  size_t colon = std::string_view::npos;
  // Colons inside brackets belong to the address: "[::1]:8080" has its "]" at 4, so the port
  // starts after the colon at 5.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = authority.rfind(':');
  }
  if (colon == std::string_view::npos) {
    host = authority;
    port = {};
    return true;
  }
  host = authority.substr(0, colon);
  port = authority.substr(colon + 1);
  has_port = true;
  return true;
}

// A pattern's port: up to five digits below 65536; an empty one reads as 0.
std::optional<uint32_t> pattern_port(std::string_view text) {
  // Five digits reach 99999 at most, so the sum below cannot overflow.
  if (text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view text) {
  // Must come before parsing, because the parser drops surrounding blanks and inner line breaks
  // and would accept a text that differs from the URL it judged.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  auto url = url::parse_web_url(text);
  if (!url) return false;
  // The host as judged: lower case whatever the scheme.
  std::optional<std::string> url_host;
  if (url->host) {
    if (!valid_host(*url->host)) return false;
    url_host = lowered(*url->host);
  }
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  if (lowered(pattern.substr(0, colon)) != url->scheme) return false;
  std::string_view rest = pattern.substr(colon + 1);
  if (rest == "*" || rest == "//*") return true;
  // A pattern without "//" fits only URLs without a host, and the path must be equal.
  if (!rest.starts_with("//")) return !url_host && rest == url->path;
  if (!url_host) return false;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  std::string_view host, port;
  bool has_port;
  if (!split_host_port(authority, host, port, has_port)) return false;
  std::string host_pattern = lowered(host);
  if (host_pattern == "*") {
    // any host
  } else if (host_pattern.starts_with("*.")) {
    // Keeping the dot means "a.example.test" fits, while "example.test" and "badexample.test" do
    // not.
    std::string_view domain = std::string_view(host_pattern).substr(1);  // ".example.test"
    if (url_host->size() <= domain.size() || !url_host->ends_with(domain)) return false;
  } else if (host_pattern != *url_host) {
    return false;
  }
  if (!has_port) {
    if (url->port) return false;  // only the default port
  } else if (port != "*") {
    auto wanted = pattern_port(port);
    if (!wanted) return false;
    auto given = url->effective_port();
    if (!given || *given != *wanted) return false;
  }
  if (path == "/*") return true;
  // A pattern without a path was given "/" above, so it fits the root only; the empty path of a
  // URL counts as "/" too.
  return (url->path.empty() ? std::string_view("/") : std::string_view(url->path)) == path;
}

}  // namespace plotvane::shell
