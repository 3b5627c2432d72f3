// The patterns of URL scopes, judged on a URL as the browser reads it (web_url.h).
//
// A URL is parsed before it is matched, never compared as text: the scheme (lower-cased)
// must equal the pattern's; "*" as the host is any host, "*.example.test" any host below
// that domain (a subdomain is required), anything else the host exactly (compared in
// lower case); ":*" any port, a number that port, and no port only the scheme's default
// port; "/*" any path, a path that path exactly. Query and fragment are not judged.
// Userinfo is split off first, so "https://a.example.test@evil.test/" has the host
// evil.test. A pattern of the form "scheme:*" or "scheme://*" takes every URL of the
// scheme.
//
// Stricter than the browser: a text with a blank or a control byte anywhere (which the
// browser would clean away first), or whose host holds anything but letters, digits,
// "-", "." and "_" (or is a bracketed IPv6 address), matches no pattern.
#pragma once

#include <string_view>

namespace plotvane::shell {

bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace plotvane::shell
