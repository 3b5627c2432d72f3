/*
 * Sorts page resources by text alone: a served path gets its content type from its extension, and
 * a link is judged by its scheme. Both lower the case first, so the tables and comparisons hold
 * lower-case names only. Nothing here touches a file or checks that a URI is well formed.
 */
#include "window_backend/page_resources.h"

#include <cctype>
#include <utility>

namespace plotvane::shell::webview {

std::string_view content_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".txt", "text/plain"},        {".xml", "application/xml"},
      {".map", "application/json"},  {".webmanifest", "application/manifest+json"},
  };
  // The search for the dot is kept to the last path segment, so "/v1.2/readme" has no extension
  // and gets the fallback type instead of one from ".2/readme".
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/'));
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  // Only the last extension counts: "/app.min.JS" gives ".js". The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  for (char c : name.substr(dot))
    ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

std::string scheme_of(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string out;
  for (char c : uri.substr(0, colon))
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// A relative link has no scheme, so it compares as "" and stays inside.
bool opens_outside(std::string_view uri) {
  std::string scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace plotvane::shell::webview
