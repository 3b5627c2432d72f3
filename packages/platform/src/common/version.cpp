/*
 * Parses a version text by cutting it from the back: first the part after '+', then the part after
 * '-'. What is left is split at the dots, and each piece goes through a digits-only number reader.
 * The reading passed in sets how strict both functions are.
 */
#include "plotvane/platform/version.h"

#include <charconv>

namespace plotvane::platform {
namespace {

std::optional<std::uint64_t> decimal(std::string_view text, VersionReading reading) {
  if (text.empty()) return std::nullopt;
  // A package version takes no leading zeros: "0" passes, "01" does not.
  if (reading == VersionReading::package && text.size() > 1 && text[0] == '0') return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text, VersionReading reading) {
  const bool package = reading == VersionReading::package;
  if (!package && text.starts_with('v')) text.remove_prefix(1);
  Version version;
  // '+' is cut before '-' is looked for, since build text may hold dashes: 1.2.3+a-b has the build
  // "a-b" and no prerelease.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (package) {
      if (plus + 1 == text.size()) return std::nullopt;
      version.build = std::string(text.substr(plus + 1));
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (dash + 1 == text.size()) return std::nullopt;
    version.prerelease = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  for (;;) {
    const auto dot = text.find('.');
    // An empty piece, as in "1..2", fails here.
    auto value = decimal(text.substr(0, dot), reading);
    if (!value) return std::nullopt;
    version.numbers.push_back(*value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (package && version.numbers.size() != 3) return std::nullopt;
  return version;
}

}  // namespace plotvane::platform
