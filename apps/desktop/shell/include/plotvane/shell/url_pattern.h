// URLs as the scopes judge them, and the patterns of URL scopes.
//
// A URL is parsed before it is matched, never compared as text: the scheme (lower-cased)
// must equal the pattern's; "*" as the host is any host, "*.example.test" any host below
// that domain (a subdomain is required), anything else the host exactly; ":*" any port,
// a number that port, and no port only the scheme's default port; "/*" any path, a path
// that path exactly. Query and fragment are not judged. Userinfo is split off first, so
// "https://a.example.test@evil.test/" has the host evil.test. A pattern of the form
// "scheme:*" or "scheme://*" takes every URL of the scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotvane::shell {

struct ParsedUrl {
  std::string scheme;               // lower case
  bool hierarchical = false;        // "scheme://..."
  std::string userinfo;
  std::string host;                 // lower case; "[...]" for IPv6
  std::optional<uint32_t> port;     // as written; nullopt when absent or the default
  std::string path;                 // "/" when empty for a hierarchical URL
  std::string query;                // without "?"
  std::string fragment;             // without "#"
  std::string opaque;               // the rest of a non-hierarchical URL ("a@b" of mailto:a@b)
};

// Nothing for text that is not a URL: no scheme, control bytes or blanks anywhere, a
// host with characters a host cannot hold (percent escapes included), a port that is
// not a number below 65536.
std::optional<ParsedUrl> parse_url(std::string_view text);

// 80 for http and ws, 443 for https and wss, 21 for ftp; nothing for other schemes.
std::optional<uint32_t> default_port(std::string_view scheme);

bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace plotvane::shell
