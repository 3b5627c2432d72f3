/*
 * Parses release tags and ranks one against another. Parsing is left to platform::parse_version in
 * its release_tag reading; the ranking goes through the number lists first and looks at the
 * pre-release text only when all numbers are equal. Text that does not parse makes the pair
 * not_comparable, so a caller has to decide that case for itself.
 */
#include "release_skills/release_version.h"

#include <charconv>

#include "plotvane/platform/version.h"

namespace plotvane::app {

namespace {

// Has a value only for plain digits that fit in 64 bits. Empty text or a larger number gives
// nullopt, and the part is then ranked as text.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    out.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// "rc.2" against "rc.10": the first parts are equal, then 2 < 10 as numbers gives older, where
// text order would give newer.
VersionOrder compare_prereleases(std::string_view a, std::string_view b) {
  auto left = split(a, '.');
  auto right = split(b, '.');
  size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    if (left[i] == right[i]) continue;
    auto x = decimal(left[i]);
    auto y = decimal(right[i]);
    if (x && y) {
      // "01" and "1" differ as text but are equal numbers: that ends the comparison.
      if (*x == *y) return VersionOrder::same;
      return *x > *y ? VersionOrder::newer : VersionOrder::older;
    }
    // A numeric part ranks below a textual one, so "1" is older than "beta".
    if (x) return VersionOrder::older;
    if (y) return VersionOrder::newer;
    return left[i] > right[i] ? VersionOrder::newer : VersionOrder::older;
  }
  // All shared parts are equal here, so the longer list wins: "beta.1" is newer than "beta".
  if (left.size() == right.size()) return VersionOrder::same;
  return left.size() > right.size() ? VersionOrder::newer : VersionOrder::older;
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  auto version = platform::parse_version(text, platform::VersionReading::release_tag);
  if (!version) return std::nullopt;
  return ReleaseVersion{std::move(version->numbers), std::move(version->prerelease)};
}

VersionOrder compare_release_versions(std::string_view release, std::string_view installed) {
  auto a = parse_release_version(release);
  auto b = parse_release_version(installed);
  if (!a || !b) return VersionOrder::not_comparable;
  size_t positions = std::max(a->numbers.size(), b->numbers.size());
  for (size_t i = 0; i < positions; ++i) {
    uint64_t x = i < a->numbers.size() ? a->numbers[i] : 0;
    uint64_t y = i < b->numbers.size() ? b->numbers[i] : 0;
    if (x != y) return x > y ? VersionOrder::newer : VersionOrder::older;
  }
  if (!a->prerelease && !b->prerelease) return VersionOrder::same;
  // With equal numbers a pre-release ranks below the finished release: "1.2.0-rc.1" is older than
  // "1.2.0".
  if (!b->prerelease) return VersionOrder::older;
  if (!a->prerelease) return VersionOrder::newer;
  return compare_prereleases(*a->prerelease, *b->prerelease);
}

}  // namespace plotvane::app
