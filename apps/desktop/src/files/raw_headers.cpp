/*
 * Looks up request headers by name and reads their values as text or as a flag. Both readers go
 * through find_header, so an unusable first value is not passed over for a later good one.
 */
#include "files/raw_headers.h"

namespace plotvane::app {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z whatever the locale; all other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    // The cast gives high bytes their plain value, so 0xC3 compares as 195 and is refused as above
    // 0x7E. An empty value passes.
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

const std::string* find_header(const shell::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The pointer leads into headers, so it must not outlive them.
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

std::optional<std::string> text_header(const shell::Headers& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (value == nullptr || !is_visible_ascii(*value)) return std::nullopt;
  return *value;
}

bool flag_header(const shell::Headers& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  // Unlike the name, the value is matched with case: "True" and "1" both read as off.
  return value != nullptr && *value == "true";
}

}  // namespace plotvane::app
