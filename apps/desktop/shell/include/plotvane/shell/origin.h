// Page addresses under the application's own origin.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

// Resolves a page path against the origin ("" is the start page). A path that names
// another scheme or host ("https://x", "//host/x", "plotvane://x") leaves the origin
// and is refused.
Result<std::string> page_url(std::string_view origin, std::string_view path);

// Whether `url` is the origin itself or a page under it.
bool is_same_origin(std::string_view url, std::string_view origin);

// "scheme://host[:port]" of a URL; the URL itself when it has no such form.
std::string origin_of(std::string_view url);

}  // namespace plotvane::shell
