// How the web view treats what a page loads or opens: the content type of a served
// file, and which links leave for the system's handler.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::shell::webview {

// By the file name's extension, ignoring case; "application/octet-stream" otherwise.
std::string_view content_type(std::string_view path);
// The URI's scheme in lower case, "" without one.
std::string scheme_of(std::string_view uri);
// http, https, mailto and tel links open in the system's handler.
bool opens_outside(std::string_view uri);

}  // namespace plotvane::shell::webview
