#include "plotvane/shell/url_pattern.h"

#include <algorithm>
#include <cctype>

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

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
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

bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Splits "host[:port]"; the port as text ("" when absent).
bool split_host_port(std::string_view authority, std::string_view& host, std::string_view& port,
                     bool& has_port) {
  has_port = false;
  size_t colon = std::string_view::npos;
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

}  // namespace

std::optional<uint32_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ParsedUrl url;
  if (!valid_scheme(text.substr(0, colon))) return std::nullopt;
  url.scheme = lowered(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  bool is_special = special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    url.hierarchical = true;
    rest.remove_prefix(2);
    // The authority ends at the first slash (or backslash), "?" or "#".
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host, port;
    bool has_port;
    if (!split_host_port(authority, host, port, has_port)) return std::nullopt;
    if (!valid_host(host)) return std::nullopt;
    url.host = lowered(host);
    if (has_port && !port.empty()) {
      if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          })) {
        return std::nullopt;
      }
      uint32_t value = static_cast<uint32_t>(std::stoul(std::string(port)));
      if (value > 65535) return std::nullopt;
      if (default_port(url.scheme) != value) url.port = value;
    } else if (has_port && !std::all_of(port.begin(), port.end(), ::isdigit)) {
      return std::nullopt;
    }
  } else {
    size_t end = rest.find_first_of("?#");
    url.opaque = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (url.hierarchical) {
    size_t end = rest.find_first_of("?#");
    url.path = std::string(rest.substr(0, end));
    std::replace(url.path.begin(), url.path.end(), '\\', is_special ? '/' : '\\');
    if (url.path.empty()) url.path = "/";
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (!rest.empty() && rest[0] == '?') {
    size_t end = rest.find('#');
    url.query = std::string(rest.substr(1, end == std::string_view::npos ? end : end - 1));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (!rest.empty() && rest[0] == '#') url.fragment = std::string(rest.substr(1));
  return url;
}

bool url_pattern_matches(std::string_view pattern, std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  if (lowered(pattern.substr(0, colon)) != url->scheme) return false;
  std::string_view rest = pattern.substr(colon + 1);
  if (rest == "*" || rest == "//*") return true;
  if (!rest.starts_with("//")) return !url->hierarchical && rest == url->opaque;
  if (!url->hierarchical) return false;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  std::string_view host, port;
  bool has_port;
  if (!split_host_port(authority, host, port, has_port)) return false;
  std::string host_pattern = lowered(host);
  if (host_pattern == "*") {
    // any host
  } else if (host_pattern.starts_with("*.")) {
    std::string_view domain = std::string_view(host_pattern).substr(1);  // ".example.test"
    if (url->host.size() <= domain.size() || !url->host.ends_with(domain)) return false;
  } else if (host_pattern != url->host) {
    return false;
  }
  if (!has_port) {
    if (url->port) return false;  // only the default port
  } else if (port != "*") {
    auto wanted = parse_url("x://h:" + std::string(port));
    if (!wanted) return false;
    uint32_t p = wanted->port.value_or(0);
    auto given = url->port ? url->port : default_port(url->scheme);
    if (!given || *given != p) return false;
  }
  if (path == "/*") return true;
  return url->path == path;
}

}  // namespace plotvane::shell
