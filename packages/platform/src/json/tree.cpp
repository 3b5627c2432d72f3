// The strict JSON text parser behind the record reader: a recursive descent over the
// bytes that records where each node starts and ends, so that faults found later, while
// reading a record, can still name their line and column.
#include "plotvane/platform/json/tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "plotvane/platform/json/messages.h"

namespace plotvane::platform::json {

// Turns a count of consumed bytes into a line and column. The column is the number of bytes since
// the last newline: in "ab\ncd", 4 consumed bytes give column 1 of the second line, and 3 give
// column 0. A count past the end is cut to the text's size. Each call scans from the start of the
// text.
Position position_after(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(consumed - line_start);
  return p;
}

namespace {

// Bounds the recursion through value, array and object, and with it the stack: 128 nested
// containers parse, the 129th is refused.
constexpr int kMaxDepth = 128;

// Makes one pass over one text, which must outlive the parser. pos_ is the next unread byte. A
// method that fails stores the fault in error_ and returns false, and its callers then leave at
// once, so the first fault is the one reported.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only whitespace may follow the top value: "1 2" fails with its place on the 2.
  std::expected<Node, Error> document() {
    Node node;
    if (!value(node, 0)) return std::unexpected(std::move(error_));
    skip_whitespace();
    if (pos_ < text_.size()) {
      fail(messages::kTrailingCharacters, pos_ + 1);
      return std::unexpected(std::move(error_));
    }
    return node;
  }

 private:
  // Returns false so that a caller can report and leave in one statement. The second argument
  // counts bytes: pos_ + 1 puts the column on the unread byte at fault, while pos_ points to the
  // last byte read.
  bool fail(std::string_view message, std::size_t consumed) {
    error_.message = std::string(message) + messages::at(position_after(text_, consumed));
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The cast keeps bytes from 0x80 up positive, which the range tests on the result need. Call it
  // only when at_end() is false.
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  // Picks the kind from the first byte after whitespace. depth is the number of containers around
  // this value, 0 at the top.
  bool value(Node& node, int depth) {
    skip_whitespace();
    if (at_end()) return fail(messages::kEofValue, pos_);
    // start counts the bytes through the value's first one, end those through its last, so both
    // can go to position_after as they are.
    node.start = pos_ + 1;
    switch (peek()) {
      case '{':
        return object(node, depth);
      case '[':
        return array(node, depth);
      case '"':
        node.kind = Node::Kind::string;
        if (!string(node.text)) return false;
        node.end = pos_;
        return true;
      case 't':
        return literal(node, "true", Node::Kind::boolean, true);
      case 'f':
        return literal(node, "false", Node::Kind::boolean, false);
      case 'n':
        return literal(node, "null", Node::Kind::null, false);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(node);
        return fail(messages::kExpectedValue, pos_ + 1);
    }
  }

  // Goes byte by byte so that a cut word such as "tru" reports the end of the text and "trve" the
  // place of the wrong letter. What follows the word is left to the caller, which refuses the x of
  // "truex".
  bool literal(Node& node, std::string_view word, Node::Kind kind, bool flag) {
    for (char c : word) {
      if (at_end()) return fail(messages::kEofValue, pos_);
      if (text_[pos_] != c) return fail(messages::kExpectedValue, pos_ + 1);
      ++pos_;
    }
    node.kind = kind;
    node.boolean = flag;
    node.end = pos_;
    return true;
  }

  // Needs at least one digit, which is why "-", "1." and "1e" are refused.
  bool digits() {
    std::size_t first = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    if (pos_ == first) {
      return at_end() ? fail(messages::kEofValue, pos_) : fail(messages::kInvalidNumber, pos_ + 1);
    }
    return true;
  }

  // Checks the grammar but converts nothing. The literal is kept as text, so no precision is lost
  // and 1 stays distinct from 1.0 until a reader picks a type.
  bool number(Node& node) {
    std::size_t first = pos_;
    if (peek() == '-') ++pos_;
    if (at_end()) return fail(messages::kEofValue, pos_);
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
    // refuses the 1.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    node.kind = Node::Kind::number;
    node.text.assign(text_.substr(first, pos_ - first));
    node.end = pos_;
    return true;
  }

  // Each digit moves the earlier ones up four bits, so 00e9 gives 0xE9. pos_ has passed the digit
  // before it is tested, so the fault uses pos_ and not pos_ + 1 to point at it.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail(messages::kEofString, pos_);
      unsigned char c = peek();
      ++pos_;
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        out |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        out |= c - 'A' + 10;
      } else {
        return fail(messages::kInvalidEscape, pos_);
      }
    }
    return true;
  }

  // The lead byte carries the length and the top bits, each later byte six more bits: 0xE9 becomes
  // C3 A9. Nothing is checked here, so the caller must not pass a surrogate or a value above
  // 0x10FFFF.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Starts on the byte after the backslash. The one-letter escapes finish inside the switch, and
  // only 'u' leaves it for the code point work below.
  bool escape(std::string& out) {
    if (at_end()) return fail(messages::kEofString, pos_);
    char c = text_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail(messages::kInvalidEscape, pos_);
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // The low half of a surrogate pair cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(messages::kInvalidCodePoint, pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail(messages::kLoneSurrogate, pos_);
      pos_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(messages::kLoneSurrogate, pos_);
      // Each half holds ten bits of the value above 0x10000: D83D and DE00 give 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // One UTF-8 sequence starting at pos_ (its lead byte is at least 0x80), copied as is.
  bool utf8_sequence(std::string& out) {
    unsigned char lead = peek();
    int extra = 0;
    // The smallest code point that needs this many bytes; a lower result was encoded too long. The
    // leads C0 and C1 are left out of the ranges because they could only start such a form.
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, min = 0x10000;
    } else {
      return fail(messages::kInvalidCodePoint, pos_ + 1);
    }
    // Keeps the lead's own bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes.
    std::uint32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
      if (pos_ + i >= text_.size()) return fail(messages::kEofString, text_.size());
      unsigned char c = static_cast<unsigned char>(text_[pos_ + i]);
      if ((c & 0xC0) != 0x80) return fail(messages::kInvalidCodePoint, pos_ + i + 1);
      cp = (cp << 6) | (c & 0x3F);
    }
    // These pass the byte checks and are caught only by value: E0 80 80 is too long for 0, ED A0
    // 80 is the surrogate 0xD800, and F4 90 80 80 is 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fail(messages::kInvalidCodePoint, pos_ + extra + 1);
    }
    // pos_ stays on the lead byte until the whole sequence has passed, so the offsets above all
    // count from there.
    out.append(text_.substr(pos_, extra + 1));
    pos_ += extra + 1;
    return true;
  }

  // A string starting at the opening quote; pos_ ends after the closing quote.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (at_end()) return fail(messages::kEofString, pos_);
      unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        // A raw newline or tab in a string is refused; it has to be written as an escape.
        return fail(messages::kControlCharacter, pos_ + 1);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  bool array(Node& node, int depth) {
    // Tested before anything is read, so the fault points at the opening bracket.
    if (depth + 1 > kMaxDepth) return fail(messages::kRecursionLimit, pos_ + 1);
    node.kind = Node::Kind::array;
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail(messages::kEofList, pos_);
    if (peek() == ']') {
      // The bracket is passed first, so that end counts it.
      node.end = ++pos_;
      return true;
    }
    for (;;) {
      Node item;
      if (!value(item, depth + 1)) return false;
      node.items.push_back(std::move(item));
      skip_whitespace();
      if (at_end()) return fail(messages::kEofList, pos_);
      if (peek() == ']') {
        node.end = ++pos_;
        return true;
      }
      if (peek() != ',') return fail(messages::kExpectedListComma, pos_ + 1);
      ++pos_;
      skip_whitespace();
      // Looked for here so that "[1,]" is reported as a trailing comma and not as a missing value.
      // At the end of the text, the next call of value reports the fault.
      if (!at_end() && peek() == ']') return fail(messages::kTrailingComma, pos_ + 1);
    }
  }

  // keys, key_ends and items grow together, so one index names the same member in all three. A
  // repeated key is kept as another member, and dealing with it is left to whoever reads the node.
  bool object(Node& node, int depth) {
    if (depth + 1 > kMaxDepth) return fail(messages::kRecursionLimit, pos_ + 1);
    node.kind = Node::Kind::object;
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail(messages::kEofObject, pos_);
    if (peek() == '}') {
      node.end = ++pos_;
      return true;
    }
    for (;;) {
      // The end of the text has been ruled out on both ways into this loop, so peek may be called.
      if (peek() != '"') return fail(messages::kKeyMustBeString, pos_ + 1);
      std::string key;
      if (!string(key)) return false;
      node.keys.push_back(std::move(key));
      // Counts the bytes through the key's closing quote, so that a fault about the key can name
      // its place.
      node.key_ends.push_back(pos_);
      skip_whitespace();
      if (at_end()) return fail(messages::kEofObject, pos_);
      if (peek() != ':') return fail(messages::kExpectedColon, pos_ + 1);
      ++pos_;
      Node item;
      if (!value(item, depth + 1)) return false;
      node.items.push_back(std::move(item));
      skip_whitespace();
      if (at_end()) return fail(messages::kEofObject, pos_);
      if (peek() == '}') {
        node.end = ++pos_;
        return true;
      }
      if (peek() != ',') return fail(messages::kExpectedObjectComma, pos_ + 1);
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail(messages::kEofObject, pos_);
      if (peek() == '}') return fail(messages::kTrailingComma, pos_ + 1);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Error error_;
};

// Copies a library value into the tree that the parser also builds, so that one reader can serve
// both. There is no source text, so start and end are not set here.
template <class Json>
Node tree_from(const Json& value) {
  Node node;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      node.kind = Node::Kind::boolean;
      node.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      node.kind = Node::Kind::number;
      // dump writes a float with its point, so 1.0 is still told from the integer 1.
      node.text = value.dump();
      break;
    case nlohmann::json::value_t::string:
      node.kind = Node::Kind::string;
      node.text = value.template get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = Node::Kind::array;
      for (const auto& item : value) node.items.push_back(tree_from(item));
      break;
    case nlohmann::json::value_t::object:
      node.kind = Node::Kind::object;
      for (auto it = value.begin(); it != value.end(); ++it) {
        node.keys.push_back(it.key());
        // Keeps key_ends as long as keys while saying that the place is unknown.
        node.key_ends.push_back(Node::kNoPlace);
        node.items.push_back(tree_from(it.value()));
      }
      break;
    // JSON text has no binary kind, so the bytes become an array of numbers from 0 to 255.
    case nlohmann::json::value_t::binary:
      node.kind = Node::Kind::array;
      for (auto byte : value.get_binary()) {
        Node item;
        item.kind = Node::Kind::number;
        item.text = std::to_string(byte);
        node.items.push_back(std::move(item));
      }
      break;
  }
  return node;
}

// A number literal in the smallest of the library's kinds that holds it exactly.
template <class Json>
Json number_from(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Without a point or exponent an integer is tried first, signed only when there is a minus. One
  // that does not fit 64 bits, such as 18446744073709551616, goes on to the double below.
  if (text.find_first_of(".eE") == std::string::npos) {
    if (text[0] != '-') {
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(first, last, u);
      if (ec == std::errc() && p == last) return Json(u);
    } else {
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(first, last, i);
      if (ec == std::errc() && p == last) return Json(i);
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  return Json(d);
}

// Recurses as deep as the node is nested; for a parsed tree kMaxDepth is the bound.
template <class Json>
Json value_from(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return Json(nullptr);
    case Node::Kind::boolean:
      return Json(node.boolean);
    case Node::Kind::number:
      return number_from<Json>(node.text);
    case Node::Kind::string:
      return Json(node.text);
    case Node::Kind::array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(value_from<Json>(item));
      return out;
    }
    case Node::Kind::object: {
      Json out = Json::object();
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        // Assignment by key lets the last of several equal keys win: {"a":1,"a":2} gives a = 2.
        out[node.keys[i]] = value_from<Json>(node.items[i]);
      }
      return out;
    }
  }
  return Json();
}

}  // namespace

// Strings are copied into the tree, so the text need not outlive the call.
std::expected<Node, Error> parse_tree(std::string_view text) {
  return Parser(text).document();
}

Node tree_of(const nlohmann::json& value) {
  return tree_from(value);
}
Node tree_of(const nlohmann::ordered_json& value) {
  return tree_from(value);
}

// Members keep the order they have in the node.
nlohmann::ordered_json value_of(const Node& node) {
  return value_from<nlohmann::ordered_json>(node);
}

// Members come out sorted by key, as the plain library type stores them.
nlohmann::json plain_value_of(const Node& node) {
  return value_from<nlohmann::json>(node);
}

// Goes through the tree and not the library's own parser, so the depth limit and the messages with
// a line and column apply here too.
std::expected<nlohmann::ordered_json, Error> parse(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return value_of(*tree);
}

}  // namespace plotvane::platform::json
