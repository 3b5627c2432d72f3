/*
 * Parses URL text into a WebUrl and encodes and decodes form data. parse_web_url cleans the input,
 * takes the scheme and cuts off the fragment; finish_opaque then handles schemes that are not
 * special, finish_file handles "file", and take_authority with serialise_path handles the others.
 * The helpers pass along string views that shrink as parts are taken, so the strings behind them
 * must outlive the parse, while the results are copied into the WebUrl. The first failure is
 * returned as a UrlError, without a partial URL. No state is kept between calls.
 */
#include "plotvane/shell/web_url.h"

#include <charconv>

#include "plotvane/platform/percent_decode.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::shell::url {

namespace {

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";

// These helpers compare character values directly, so the C locale cannot change how a URL is
// read.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Expects a lower-case scheme, which take_scheme provides. Special schemes get backslashes read as
// slashes and dot segments resolved; the rest of any other scheme stays opaque.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// None of the sets below contains "%", so existing escapes pass unchanged and are not encoded
// twice: "a%20b c" becomes "a%20b%20c".
void percent_encode_into(std::string& out, std::string_view text, bool (*encode)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (encode(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
}

// Includes DEL and every byte of a non-ASCII UTF-8 character, so encoded parts come out as
// printable ASCII.
bool c0_or_high(unsigned char b) {
  return b < 0x20 || b >= 0x7F;
}
bool path_set(unsigned char b) {
  return c0_or_high(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' ||
         b == '`' || b == '{' || b == '}';
}
// The apostrophe is encoded in this set alone; "?" passes, since a query may contain further
// question marks.
bool special_query_set(unsigned char b) {
  return c0_or_high(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
}
bool fragment_set(unsigned char b) {
  return c0_or_high(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}

// Escaped dots count as dots here and in is_double_dot; otherwise "/a/%2e%2e/b" would keep a
// parent step that serialise_path is meant to resolve.
bool is_single_dot(std::string_view s) {
  return s == "." || lower_ascii(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Segments of a special URL's path with dot segments resolved, serialised.
std::string serialise_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::string_view view = raw;
  if (view.starts_with('/')) view.remove_prefix(1);
  bool trailing = false;
  for (;;) {
    size_t slash = view.find('/');
    std::string_view segment = view.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end leaves a directory, so "/a/b/.." becomes "/a/" and not "/a".
      trailing = last;
    } else if (is_single_dot(segment)) {
      trailing = last;
    } else {
      std::string encoded;
      percent_encode_into(encoded, segment, path_set);
      segments.push_back(std::move(encoded));
      trailing = false;
    }
    if (last) break;
    view.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  if (trailing || path.empty()) path.push_back('/');
  return path;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // A bare "0x" counts as zero. A lone "0" does not get here, as it is too short for either
  // prefix.
  if (part.empty()) return 0;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // Refuses values beyond 64 bits and leftovers: "019" is read as octal "19", stops at the 9 and
  // fails.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Decides whether a host must be an IPv4 address, going by its last label and ignoring one final
// dot. Once this is true there is no falling back to a name: "a.1" goes to parse_ipv4 and fails
// there.
bool ends_in_number(std::string_view host) {
  std::string_view h = host;
  if (h.ends_with('.')) h.remove_suffix(1);
  std::string_view last = h.substr(h.rfind('.') == std::string_view::npos ? 0 : h.rfind('.') + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  return ipv4_number(last).has_value() && (last.starts_with("0x") || last.starts_with("0X"));
}

UrlResult<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::string_view h = host;
  if (h.ends_with('.')) h.remove_suffix(1);
  for (;;) {
    size_t dot = h.find('.');
    parts.push_back(h.substr(0, dot));
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return std::unexpected(UrlError{kBadIpv4});
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(UrlError{kBadIpv4});
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError{kBadIpv4});
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError{kBadIpv4});
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

UrlResult<std::string> parse_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    // The shortest accepted form is "[::]", four characters. The brackets stay in the returned
    // host.
    if (!raw.ends_with(']') || raw.size() < 4) return std::unexpected(UrlError{kBadIpv6});
    for (char c : raw.substr(1, raw.size() - 2)) {
      if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) {
        return std::unexpected(UrlError{kBadIpv6});
      }
    }
    return lower_ascii(raw);
  }
  // Decoding comes before the checks so that they see the real characters: "%41bc" becomes "abc",
  // while "%2F" turns into a slash and is refused. A "%" that is left after decoding, as from
  // "%2541", is refused too.
  std::string host = platform::percent_decode(raw);
  if (host.empty()) return std::unexpected(UrlError{kEmptyHost});
  for (char c : host) {
    // Names beyond ASCII would need IDNA, which nothing here calls for.
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(UrlError{kBadIdn});
  }
  host = lower_ascii(host);
  for (char c : host) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return std::unexpected(UrlError{kBadDomainChar});
    }
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// take_port leaves the port unset when it equals the default, so callers that need a number ask
// here. The result is empty if the scheme has no default either.
std::optional<uint16_t> WebUrl::effective_port() const {
  return port ? port : default_port(scheme);
}

std::string WebUrl::request_target() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

namespace {

// The input without leading and trailing C0 controls and blanks, and without any tab or
// line break inside.
std::string clean_input(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

// The scheme (lower-cased into `url`) and the rest after its ":".
UrlResult<std::string_view> take_scheme(std::string_view input, WebUrl& url) {
  size_t colon = 0;
  // The scheme must start with a letter, so "/path" counts as relative. "localhost:8080" does not:
  // it reads as the scheme "localhost" with the rest "8080".
  if (input.empty() || !is_alpha(input[0])) return std::unexpected(UrlError{kRelative});
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::unexpected(UrlError{kRelative});
  url.scheme = lower_ascii(input.substr(0, colon));
  return input.substr(colon + 1);
}

// Moves what follows the first `mark` out of `part` into `into`, percent-encoded by `set`.
void take_after(std::string_view& part, char mark, bool (*set)(unsigned char),
                std::optional<std::string>& into) {
  auto at = part.find(mark);
  // Without the mark `into` stays unset, whereas a mark with nothing after it gives an empty
  // string. That keeps "/a" and "/a?" apart.
  if (at == std::string_view::npos) return;
  std::string encoded;
  percent_encode_into(encoded, part.substr(at + 1), set);
  into = std::move(encoded);
  part = part.substr(0, at);
}

// Splits "//host/rest" into host and rest; no host without the leading "//".
std::string_view take_slashed_host(std::string_view& view) {
  // "//host/a" returns "host" and leaves "/a" in view; "//host" leaves view empty.
  if (!view.starts_with("//")) return {};
  size_t slash = view.find('/', 2);
  std::string_view host =
      view.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
  view = slash == std::string_view::npos ? std::string_view() : view.substr(slash);
  return host;
}

// "file:": an optional host ("localhost" reads as none), then the path.
UrlResult<WebUrl> finish_file(WebUrl url, std::string_view view) {
  std::string_view host = take_slashed_host(view);
  url.host = std::string();
  if (!host.empty()) {
    auto parsed = parse_host(host);
    if (!parsed) return std::unexpected(parsed.error());
    if (*parsed != "localhost") url.host = std::move(*parsed);
  }
  url.path = serialise_path(view);
  return url;
}

// The user info of an authority: split off at its last "@"; the rest returned.
std::string_view take_user_info(std::string_view authority, WebUrl& url) {
  // Taking the last "@" and the first ":" gives, for "u:p:q@x@h", the user "u", the password
  // "p:q@x" and the host "h". Both are stored as written, neither decoded nor encoded.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return authority;
  std::string_view info = authority.substr(0, at);
  size_t split = info.find(':');
  url.username = std::string(info.substr(0, split));
  if (split != std::string_view::npos) url.password = std::string(info.substr(split + 1));
  return authority.substr(at + 1);
}

// The port text of an authority: digits up to 65535; the scheme's default reads as none.
UrlResult<void> take_port(std::string_view text, WebUrl& url) {
  // "host:" with nothing after the colon is the same as no port.
  if (text.empty()) return {};
  uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected(UrlError{kBadPort});
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits fails before the value can wrap around.
    if (value > 65535) return std::unexpected(UrlError{kBadPort});
  }
  // A scheme without a default compares unequal to any value, so its port is always stored.
  if (value != default_port(url.scheme)) url.port = static_cast<uint16_t>(value);
  return {};
}

// "[user[:password]@]host[:port]" of a special scheme.
UrlResult<void> take_authority(std::string_view authority, WebUrl& url) {
  // User info goes first because it may hold colons that the search for a port would otherwise
  // find.
  if (authority.find('@') != std::string_view::npos) {
    authority = take_user_info(authority, url);
    if (authority.empty()) return std::unexpected(UrlError{kEmptyHost});
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  // A bracketed address contains colons itself, so only what follows "]" can be a port, and it has
  // to start with ":".
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(UrlError{kBadIpv6});
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(UrlError{kBadIpv6});
      port_text = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host_text = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }
  if (host_text.empty()) return std::unexpected(UrlError{kEmptyHost});
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  return take_port(port_text, url);
}

// Other schemes: an opaque rest; after "//" an authority whose user info and port are
// read as for the special schemes and whose host is taken as written.
UrlResult<WebUrl> finish_opaque(WebUrl url, std::string_view rest) {
  take_after(rest, '?', c0_or_high, url.query);
  if (rest.starts_with("//")) {
    std::string_view authority = take_user_info(take_slashed_host(rest), url);
    std::string_view port_text;
    // For a bracketed host only a colon beyond "]" marks a port: in "[::1]" the last colon is at 2
    // and "]" at 4, so there is none.
    size_t close = authority.starts_with('[') ? authority.find(']') : 0;
    if (close == std::string_view::npos) return std::unexpected(UrlError{kBadIpv6});
    if (auto c = authority.rfind(':'); c != std::string_view::npos && c > close) {
      port_text = authority.substr(c + 1);
      authority = authority.substr(0, c);
    }
    // The case is kept, so code that compares hosts of such schemes has to fold it itself.
    url.host = std::string(authority);
    if (auto port = take_port(port_text, url); !port) return std::unexpected(port.error());
  }
  // Without "//" the host stays unset and everything before the query is path: "mailto:a@b" has
  // the path "a@b". Dot segments are not resolved here.
  percent_encode_into(url.path, rest, c0_or_high);
  return url;
}

}  // namespace

UrlResult<WebUrl> parse_web_url(std::string_view text) {
  const std::string input = clean_input(text);
  WebUrl url;
  auto after_scheme = take_scheme(input, url);
  if (!after_scheme) return std::unexpected(after_scheme.error());
  std::string_view rest = *after_scheme;
  // The fragment is cut before the query because it may contain "?": "/a#b?c" has the fragment
  // "b?c" and no query.
  take_after(rest, '#', fragment_set, url.fragment);
  if (!is_special(url.scheme)) return finish_opaque(std::move(url), rest);

  take_after(rest, '?', special_query_set, url.query);
  // Backslashes are turned only now, after query and fragment are gone, so those two keep theirs.
  std::string slashed(rest);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view view = slashed;
  // Has to branch off before the leading slashes are dropped, as for "file" they tell a host from
  // a path.
  if (url.scheme == "file") return finish_file(std::move(url), view);

  while (view.starts_with('/')) view.remove_prefix(1);
  size_t authority_end = view.find('/');
  std::string_view path =
      authority_end == std::string_view::npos ? std::string_view() : view.substr(authority_end);
  if (auto taken = take_authority(view.substr(0, authority_end), url); !taken)
    return std::unexpected(taken.error());
  url.path = serialise_path(path);
  return url;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its name or value. Empty
// sequences are skipped and a missing "=" gives an empty value: "a=1&&b" yields ("a", "1") and
// ("b", ""). Repeated names are all kept, in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view part) {
    // Plus signs become blanks before the percent decoding, so that "%2B" still ends up as a real
    // plus.
    std::string plus(part);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return platform::utf8::decode_lossy(platform::percent_decode(plus));
  };
  for (;;) {
    size_t amp = text.find('&');
    std::string_view sequence = text.substr(0, amp);
    if (!sequence.empty()) {
      size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

// The counterpart of parse_form_urlencoded for a single name or value: "a b+c" becomes "a+b%2Bc".
// Bytes beyond ASCII are escaped one by one.
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Reads one raw value as it would come out of a query: line breaks and tabs vanish, trailing
// blanks go, and the value ends at the first "#" or "&". Leading blanks stay.
std::string decode_query_value(std::string_view raw) {
  std::string value;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') value.push_back(c);
  }
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
  if (auto hash = value.find('#'); hash != std::string::npos) value.resize(hash);
  if (auto amp = value.find('&'); amp != std::string::npos) value.resize(amp);
  // The made-up name "v" lets the form parser split at its own "=", so a value such as "a=b" comes
  // back whole.
  auto pairs = parse_form_urlencoded("v=" + value);
  return pairs.empty() ? std::string() : pairs.front().second;
}

}  // namespace plotvane::shell::url
