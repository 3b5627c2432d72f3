#include "plotvane/platform/file_url.h"

#include <vector>

#include "plotvane/platform/path_text.h"
#include "plotvane/platform/percent_decode.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::platform {
namespace {

constexpr std::string_view kScheme = "file:";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The byte offset of the `index`-th character: a well-formed UTF-8 sequence counts one,
// any other byte counts one; npos when the text is shorter.
std::size_t char_offset(std::string_view s, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < index && at < s.size(); ++k) {
    const std::size_t n = utf8::sequence_length(s, at);
    at += n == 0 ? 1 : n;
  }
  return at < s.size() ? at : std::string_view::npos;
}

// Whether `r` is "/" and a drive letter with its colon ("/C:..."), the colon the third
// byte or, for locators, the third character.
bool slash_before_drive(std::string_view r, FileUrlReading reading) {
  if (r.empty() || r[0] != '/') return false;
  const std::size_t colon = reading == FileUrlReading::locators ? char_offset(r, 2) : 2;
  return colon < r.size() && r[colon] == ':';
}

// The file commands' and the locators' reading of a text that begins with "file:".
std::string plain_path(std::string_view text, FileUrlReading reading) {
  std::string_view r = text.substr(kScheme.size());
  if (r.starts_with("//")) {
    r.remove_prefix(2);
    if (r.starts_with("localhost")) r.remove_prefix(9);
  }
  if (slash_before_drive(r, reading)) r.remove_prefix(1);
  if (r.find('%') == std::string_view::npos) return std::string(r);
  std::string decoded = percent_decode(r);
  const PathTextFault fault = path_text_fault(decoded, PathTextNeed::utf8);
  const bool usable = fault == PathTextFault::none ||
                      (fault == PathTextFault::nul_byte && reading != FileUrlReading::locators);
  return usable ? decoded : std::string(r);
}

bool is_single_dot(std::string_view s) {
  return s == "." || lower_ascii(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The segments after the first slash with dot segments resolved, each decoded.
std::string resolved_path(std::string_view path_part) {
  std::vector<std::string_view> segments;
  std::string_view view = path_part;
  if (view.starts_with('/')) view.remove_prefix(1);
  bool trailing_slash = false;
  while (true) {
    const std::size_t slash = view.find('/');
    const std::string_view segment = view.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (is_single_dot(segment)) {
      trailing_slash = last;
    } else if (last && segment.empty()) {
      trailing_slash = true;
    } else {
      segments.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    view.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto segment : segments) {
    path.push_back('/');
    path += percent_decode(segment);
  }
  if (trailing_slash || path.empty()) path.push_back('/');
  return path;
}

std::optional<std::string> browser_path(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs and line
  // breaks inside are removed.
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  if (!input.starts_with(kScheme)) return std::nullopt;
  std::string rest = input.substr(kScheme.size());
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);

  std::string_view path_part = rest;
  if (path_part.starts_with("//")) {
    const std::size_t slash = path_part.find('/', 2);
    const std::string host = lower_ascii(percent_decode(path_part.substr(2, slash - 2)));
    if (!host.empty() && host != "localhost") return std::nullopt;
    path_part = slash == std::string_view::npos ? std::string_view() : path_part.substr(slash);
  }
  std::string path = resolved_path(path_part);
  if (!is_usable_path_text(path)) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view text, FileUrlReading reading) {
  if (reading == FileUrlReading::browser) return browser_path(text);
  if (!text.starts_with(kScheme)) return std::nullopt;
  return plain_path(text, reading);
}

}  // namespace plotvane::platform
