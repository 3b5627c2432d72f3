/*
 * Turns the text of a "file:" URL into a decoded local path. The text is trimmed, its scheme
 * checked, query and fragment cut, the host checked, and the rest split into segments that are
 * joined again at the end. Splitting and dot resolution work on the still encoded text, and each
 * segment is decoded afterwards, so an escaped slash never separates segments.
 */
#include "url/file_url.h"

#include <vector>

#include "plotvane/platform/percent_decode.h"

namespace plotvane::app::url {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An encoded dot counts as a dot whatever the case of its hex letter, so "%2E" matches too.
bool is_single_dot(std::string_view s) {
  return s == "." || lower_ascii(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs and line
  // breaks inside are removed.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  if (input.size() < 5 || lower_ascii(input.substr(0, 5)) != "file:") return std::nullopt;
  std::string rest = input.substr(5);
  // Done before the "//" test, so a host written after two backslashes is found as well.
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);

  std::string path_part = rest;
  if (rest.starts_with("//")) {
    // For "//localhost/a" the slash is at 11, so the host is the 9 characters from 2 and the path
    // is "/a". With no slash the path stays empty and ends up as "/".
    const size_t slash = rest.find('/', 2);
    const std::string host = lower_ascii(platform::percent_decode(
        rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2)));
    if (!host.empty() && host != "localhost") return std::nullopt;
    path_part = slash == std::string::npos ? std::string() : rest.substr(slash);
  }

  // Segments after the first slash, dot segments resolved.
  std::vector<std::string> segments;
  std::string_view view = path_part;
  // One slash at most is dropped, so "//a" keeps its empty first segment and comes out as "//a".
  if (view.starts_with('/')) view.remove_prefix(1);
  bool trailing_slash = false;
  while (true) {
    const size_t slash = view.find('/');
    const std::string_view segment = view.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and is ignored. "/a/b/.." drops b and, being
      // last, leaves "/a/".
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (is_single_dot(segment)) {
      trailing_slash = last;
    } else if (last && segment.empty()) {
      trailing_slash = true;
    } else {
      segments.emplace_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    view.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& segment : segments) {
    path.push_back('/');
    path += platform::percent_decode(segment);
  }
  if (trailing_slash || path.empty()) path.push_back('/');
  // Checked after decoding, so that "%00" is caught too.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace plotvane::app::url
