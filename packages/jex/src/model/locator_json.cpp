// The locator's JSON text form: a hand-written compact writer (exact member order and
// escapes) and a reader on top of nlohmann's parser that applies the record's field rules.
#include "model/locator_json.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "convert/escape.h"
#include "jex/convert/errors.h"
#include "support/try.h"

namespace jex {
namespace {

using json = nlohmann::ordered_json;  // members in text order

constexpr std::string_view kMessageName = "ExternalFileLocator";
constexpr std::size_t kFieldCount = 3;

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  convert::append_escaped(out, s, convert::EscapeForm::json);
  out += '"';
}

// Words a value for the "invalid type" messages. The parser stores non-negative integers as
// unsigned and negative ones as signed, so each is read at its own type and 18446744073709551615
// doesn't wrap to -1.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "unit value";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return convert::describe_integer(std::to_string(v.get<std::int64_t>()));
    case json::value_t::number_unsigned:
      return convert::describe_integer(std::to_string(v.get<std::uint64_t>()));
    case json::value_t::number_float:
      return convert::describe_float(v.get<double>());
    case json::value_t::string:
      return convert::describe_string(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

using Read = convert::Conv<void>;

// Takes the kind as a string or as the key of an object with exactly one member, whose value is
// not looked at. The tag is a view into the parsed value, so it is valid only while that value
// lives.
Read read_kind(const json& v, ExternalFileLocatorKind& out) {
  std::string_view tag;
  if (v.is_string()) {
    tag = v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1) {
    tag = v.begin().key();
  } else {
    return convert::fail(convert::invalid_type(describe(v), "enum ExternalFileLocatorKind"));
  }
  auto kind = locator_kind_from_text(tag);
  if (!kind) return convert::fail(convert::unknown_variant(tag, kLocatorKindNames));
  out = *kind;
  return {};
}

Read read_text(const json& v, std::string& out) {
  if (!v.is_string()) return convert::fail(convert::invalid_type(describe(v), "a string"));
  out = v.get<std::string>();
  return {};
}

// A null leaves the field empty, the same result as leaving the member out.
Read read_optional_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return read_text(v, out.emplace());
}

// Members are checked in text order, so the first bad one decides the error, and missing fields
// are reported only after the whole walk. Unknown members are skipped, even repeated ones.
convert::Conv<ExternalFileLocator> from_object(const json& obj, const std::set<std::string>& dups) {
  ExternalFileLocator loc;
  bool has_kind = false, has_path = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    Read r;
    if (key == "kind") {
      r = read_kind(*it, loc.kind);
      has_kind = true;
    } else if (key == "path") {
      r = read_text(*it, loc.path);
      has_path = true;
    } else if (key == "originalPath") {
      r = read_optional_text(*it, loc.original_path);
    } else {
      continue;
    }
    JEX_TRY(r);
    // Checked after the value: {"path":"a","path":1} fails on the type of the surviving 1, while
    // {"path":1,"path":"a"} fails as a duplicate.
    if (dups.contains(key)) return convert::fail(convert::duplicate_field(key));
  }
  if (!has_kind) return convert::fail(convert::missing_field("kind"));
  if (!has_path) return convert::fail(convert::missing_field("path"));
  return loc;
}

// The list form goes by position: kind, path, then an optional original path. Two elements are
// enough; fewer fail before anything is read.
convert::Conv<ExternalFileLocator> from_array(const json& arr) {
  ExternalFileLocator loc;
  const std::size_t n = arr.size();
  if (n < 2)
    return convert::fail(
        convert::invalid_length(n, convert::list_form_phrase(kMessageName, kFieldCount)));
  JEX_TRY(read_kind(arr[0], loc.kind));
  JEX_TRY(read_text(arr[1], loc.path));
  if (n >= 3) JEX_TRY(read_optional_text(arr[2], loc.original_path));
  // Surplus elements are refused only after the first three were read, so in a list of four a
  // wrongly typed path is reported rather than the length.
  if (n > kFieldCount)
    return convert::fail(convert::invalid_length(n, convert::elements_in_sequence(kFieldCount)));
  return loc;
}

}  // namespace

std::string locator_to_json(const ExternalFileLocator& locator) {
  std::string out = "{\"kind\":";
  append_json_string(out, to_text(locator.kind));
  out += ",\"path\":";
  append_json_string(out, locator.path);
  // An absent original path is left out rather than written as null; an empty string is still
  // written, so the two stay distinct when read back.
  if (locator.original_path) {
    out += ",\"originalPath\":";
    append_json_string(out, *locator.original_path);
  }
  out += '}';
  return out;
}

convert::Conv<ExternalFileLocator> locator_from_json(std::string_view text) {
  // The parsed object keeps only the last of a repeated member, so repeats of the record's
  // own members are noted while parsing.
  std::set<std::string> seen, dups;
  auto note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of the outermost object arrive at depth 1. Deeper keys are ignored, so
    // {"kind":{"path":0},"path":"a"} does not count "path" twice.
    if (depth == 1 && event == json::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second) dups.insert(key);
    }
    // Returning false would make the parser discard the value; this callback only observes.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), note_keys);
  } catch (const json::exception& e) {
    // Malformed text becomes an ordinary failure carrying the parser's message, so parse
    // exceptions don't reach the caller.
    return convert::fail(e.what());
  }
  if (doc.is_object()) return from_object(doc, dups);
  if (doc.is_array()) return from_array(doc);
  return convert::fail(convert::invalid_type(describe(doc), convert::struct_phrase(kMessageName)));
}

}  // namespace jex
