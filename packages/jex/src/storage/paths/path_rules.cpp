// The host-path rules of external-file locators (see jex/paths.h).

#include <cstdint>
#include <vector>

#include "jex/paths.h"
#include "plotvane/platform/file_url.h"
#include "storage/messages.h"

namespace jex {

namespace {

// The code point starting at s[i] and its length in bytes, or nothing when the bytes there
// are not one well-formed UTF-8 sequence.
struct CodePoint {
  char32_t value;
  // Between 1 and 4; trimming and character counting advance by this amount.
  std::size_t length;
};

// The caller must ensure i < s.size(), since the lead byte is read before any bounds check. The
// lead byte gives the length and the top bits, and each continuation byte adds six more. For E2 80
// 83, v goes from 0x02 to 0x80 to 0x2003, with length 3.
std::optional<CodePoint> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  char32_t v;
  if (c < 0x80) return CodePoint{c, 1};
  // C0 and C1 are left out because they could start only overlong forms, so two-byte results need
  // no range check later.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values above 0x10FFFF. E0 80 80, for instance, has
  // valid continuation bytes but decodes to 0, which is below 0x800.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return std::nullopt;
  return CodePoint{v, n};
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into the caller's text. A malformed byte stops the trimming at either end,
// as a visible character does.
std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto cp = decode_at(s, 0);
    if (!cp || !is_white_space(cp->value)) break;
    s.remove_prefix(cp->length);
  }
  while (!s.empty()) {
    // The last sequence starts at most three continuation bytes before the end.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    auto cp = decode_at(s, start);
    // The decoded sequence must end exactly at the end of the text. For 20 80 the scan backs up to
    // the space, whose length 1 does not reach the end at 2, so nothing is removed.
    if (!cp || start + cp->length != s.size() || !is_white_space(cp->value)) break;
    s.remove_suffix(cp->length);
  }
  return s;
}

// The byte offset of the character at position `index`, counting well-formed sequences as
// one character and any other byte as one; npos when the text is shorter.
std::size_t char_offset(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (i >= s.size()) return std::string_view::npos;
    auto cp = decode_at(s, i);
    i += cp ? cp->length : 1;
  }
  // An index equal to the number of characters also gives npos, so a returned offset can be read
  // directly.
  return i < s.size() ? i : std::string_view::npos;
}

// The character at position `index` is exactly the ASCII character `c`.
bool char_is(std::string_view s, std::size_t index, char c) {
  // Comparing one byte is enough, since every byte of a multi-byte sequence is 0x80 or above and
  // cannot equal an ASCII character.
  std::size_t at = char_offset(s, index);
  return at != std::string_view::npos && s[at] == c;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string normalize_host_path(std::string_view path) {
  const std::string_view t = trim_white_space(path);
  std::string text =
      plotvane::platform::file_url_to_path(t, plotvane::platform::FileUrlReading::locators)
          .value_or(std::string(t));
  // Backslashes must be converted before the share test, so that a path starting with two
  // backslashes is recognised as a share.
  for (char& c : text)
    if (c == '\\') c = '/';
  const bool share = text.starts_with("//");
  std::string out;
  out.reserve(text.size() + 1);
  if (share) out.push_back('/');
  for (char c : text) {
    // Runs of slashes shrink to one, except that a share keeps two at the front. For "///srv//a",
    // out starts as "/", the first slash makes it "//", the next two are dropped, and the result
    // is "//srv/a".
    if (c == '/' && !out.empty() && out.back() == '/' && !(share && out.size() == 1)) continue;
    out.push_back(c);
  }
  return out;
}

// Resolves "." and ".." purely on the text, without touching the file system, so symbolic links
// are not considered. A drive prefix gains a slash if it has none: "C:a" becomes "C:/a".
std::string normalize_path_segments(std::string_view path) {
  std::string start;
  std::string_view rest;
  std::size_t floor = 0;
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
    start = std::string(path.substr(0, 2)) + "/";
    rest = path.substr(2);
    if (rest.starts_with('/')) rest.remove_prefix(1);
  } else if (path.starts_with("//")) {
    start = "//";
    rest = path.substr(1);
    // The first two segments of a share path cannot be removed by "..": "//srv/share/../../x"
    // gives "//srv/share/x".
    floor = 2;
  } else if (path.starts_with('/')) {
    start = "/";
    rest = path.substr(1);
  } else {
    rest = path;
  }

  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', pos);
    const std::string_view piece =
        rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (piece.empty() || piece == ".") {
      // skipped
    } else if (piece == "..") {
      // At a root or at the floor ".." is dropped, while a relative path keeps the ones it cannot
      // resolve. "a/../../b" drops a, keeps the second ".." and gives "../b"; the test on
      // kept.back() stops one kept ".." from cancelling another.
      if (kept.size() > floor && kept.back() != "..")
        kept.pop_back();
      else if (start.empty())
        kept.push_back(piece);
    } else {
      kept.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }

  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(kept[i]);
  }
  if (!start.empty()) return start + joined;
  // The exact text "." is preserved, whereas a relative path that cancels out, such as "a/..",
  // gives an empty string.
  if (joined.empty() && path == ".") return ".";
  return joined;
}

std::string get_owning_jex_directory(std::string_view path) {
  const std::string n = normalize_host_path(path);
  if (n.empty()) return {};
  // A trailing slash means the path is itself taken as the directory. For "/", npos + 1 wraps to 0
  // and the result is empty; resolve_locator_path then adds the slash back.
  if (n.ends_with('/')) return n.substr(0, n.find_last_not_of('/') + 1);
  const std::size_t i = n.rfind('/');
  if (i == std::string::npos) return ".";
  if (i == 0) return "/";
  // The root slash of a drive is kept: "C:/m.jex" gives "C:/", not "C:". Positions count
  // characters, so i is compared with a byte offset from char_offset.
  if (char_is(n, 1, ':') && char_offset(n, 2) == i) return n.substr(0, i + 1);
  return n.substr(0, i);
}

Result<std::string> resolve_locator_path(std::string_view kind, std::string_view path,
                                         std::optional<std::string_view> owning_jex_path) {
  // Checked before the kind, so a blank path with an unsupported kind reports the missing path.
  if (trim_white_space(path).empty()) return std::unexpected(messages::locator_path_missing());
  if (kind == "absolute") {
    const std::string n = normalize_host_path(path);
    // A drive letter counts as rooted only with a slash after the colon, so "C:a" is refused here.
    const bool rooted =
        !n.empty() &&
        (n[0] == '/' || (n.size() >= 3 && is_ascii_letter(n[0]) && n[1] == ':' && n[2] == '/'));
    if (!rooted) return std::unexpected(messages::absolute_locator_not_rooted());
    return normalize_path_segments(n);
  }
  if (kind == "relative") {
    const std::string_view owner =
        owning_jex_path ? trim_white_space(*owning_jex_path) : std::string_view{};
    if (owner.empty()) return std::unexpected(messages::relative_locator_without_owner());
    const std::string d = get_owning_jex_directory(owner);
    const std::string n = normalize_host_path(path);
    // A colon in the first segment marks a drive or a URI scheme and is refused; one in a later
    // segment, as in "a/b:c", is accepted.
    const std::string_view first = std::string_view(n).substr(0, n.find('/'));
    if (n.starts_with('/') || first.find(':') != std::string_view::npos)
      return std::unexpected(messages::relative_locator_not_relative());
    // With owner "/p/m.jex", "../a.step" is joined as "/p/../a.step" and resolves to "/a.step". An
    // owner without a directory gives ".", which is left out so the result stays relative.
    return normalize_path_segments(d == "." ? n : d + "/" + n);
  }
  return std::unexpected(messages::unsupported_locator_kind(kind));
}

}  // namespace jex
