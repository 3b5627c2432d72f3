// The 3D display's grid setting: a union whose tag ("type") and content ("value") stand under
// two keys of one mapping, in either order, or as a two-item list [tag, content].
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "convert/records/styles.h"

namespace jexpy::styles {

namespace {

using jex::Value;
using T = Value::Type;

// The position of a name here is also the numeric tag read_tag accepts, the index read_content
// chooses by and the alternative index of jex::Viewer3DGrid that to_py looks up. Reordering the
// names would change all three together.
constexpr std::array<std::string_view, 2> kVariants = {"uniform", "perPlane"};
constexpr std::string_view kVariantIndex = "variant index 0 <= i < 2";

// Text of a tag given as bytes, with each ill-formed part replaced by U+FFFD, for the
// unknown-variant text.
std::string lossy_utf8(std::string_view s) {
  if (jc::is_valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char b = byte(i);
    // Length promised by the lead byte, or 0 for a byte that cannot start a character: a stray
    // continuation byte (80 to BF), C0, C1, or anything from F5 up.
    std::size_t len = b < 0x80                   ? 1
                      : (b >= 0xC2 && b <= 0xDF) ? 2
                      : (b >= 0xE0 && b <= 0xEF) ? 3
                      : (b >= 0xF0 && b <= 0xF4) ? 4
                                                 : 0;
    if (len == 1) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The accepted range of the second byte depends on the first.
    unsigned char lo = 0x80, hi = 0xBF;
    // These four bounds keep out overlong forms after E0 and F0, surrogates after ED, and code
    // points above U+10FFFF after F4.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    std::size_t k = 1;
    // Counts in k how many bytes fit the promised character. For E2 82 41 the length is 3, 82 fits
    // and 41 does not, so k stops at 2: one U+FFFD replaces E2 82, and 41 is then read afresh as
    // "A". With length 0 the loop is skipped and k stays 1, so the outer loop still advances.
    while (len && k < len && i + k < s.size()) {
      unsigned char c = byte(i + k);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
      ++k;
    }
    if (len && k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += k;  // the maximal ill-formed part (at least the lead byte)
    }
  }
  return out;
}

// Reads the tag: a variant name (text, or bytes holding it) or its position.
jc::Conv<std::size_t> read_tag(const Value& tag) {
  switch (tag.type()) {
    case T::Text:
    case T::Bytes: {
      const std::string& name = tag.as_string();
      for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (name == kVariants[i]) return i;
      std::string shown = tag.type() == T::Bytes ? lossy_utf8(name) : name;
      return jc::fail(jc::unknown_variant(shown, kVariants));
    }
    case T::U8:
    case T::U64:
      // The bound is checked on the full unsigned value before the cast: 1 selects "perPlane",
      // while 2 is refused as an invalid value.
      if (tag.as_unsigned() < kVariants.size()) return static_cast<std::size_t>(tag.as_unsigned());
      return jc::fail(jc::invalid_value(jc::describe(tag), kVariantIndex));
    default:
      return jc::fail(jc::invalid_type(jc::describe(tag), "variant identifier"));
  }
}

// Expects a variant from read_tag, so 0 or 1; anything but 0 is read as the planes record. The
// in_place_index used must match the position in kVariants.
jc::Conv<jex::Viewer3DGrid> read_content(std::size_t variant, const Value& content) {
  if (variant == 0) {
    auto on = jc::Bool::from_value(content);
    if (!on) return std::unexpected(on.error());
    return jex::Viewer3DGrid(std::in_place_index<0>, *on);
  }
  auto planes = jc::read_record_value<jex::Viewer3DGridPlanes>(content);
  if (!planes) return std::unexpected(planes.error());
  return jex::Viewer3DGrid(std::in_place_index<1>, *planes);
}

enum class GridKey { Tag, Content, Other };

// Accepts a key by name or by position, 0 for the tag and 1 for the content. An unknown name or
// number gives Other, which read_map skips without looking at its value, but a key of another type
// fails the whole mapping.
jc::Conv<GridKey> classify(const Value& key) {
  switch (key.type()) {
    case T::Text:
    case T::Bytes:
      if (key.as_string() == "type") return GridKey::Tag;
      if (key.as_string() == "value") return GridKey::Content;
      return GridKey::Other;
    case T::U8:
    case T::U64:
      if (key.as_unsigned() == 0) return GridKey::Tag;
      if (key.as_unsigned() == 1) return GridKey::Content;
      return GridKey::Other;
    default:
      return jc::fail(jc::invalid_type(jc::describe(key), "field identifier"));
  }
}

// Mapping form. With the tag first, the content is read as soon as its key comes; with the
// content first, it is held until the tag is known.
jc::Conv<jex::Viewer3DGrid> read_map(const jex::ValueMap& entries) {
  std::optional<std::size_t> variant;
  // Points into the caller's entries, which outlive this call, so the content is not copied while
  // it waits for the tag.
  const Value* held = nullptr;
  std::optional<jex::Viewer3DGrid> grid;
  for (const auto& e : entries) {
    auto which = classify(e.key);
    if (!which) return std::unexpected(which.error());
    if (*which == GridKey::Tag) {
      if (variant) return jc::fail(jc::duplicate_field("type"));
      auto v = read_tag(e.value);
      if (!v) return std::unexpected(v.error());
      variant = *v;
      if (held) {
        auto g = read_content(*variant, *held);
        if (!g) return std::unexpected(g.error());
        grid = *g;
      }
    } else if (*which == GridKey::Content) {
      // Content already seen shows in one of two ways: still held for the tag, or already
      // converted into grid. Both must be tested to catch a second "value" key.
      if (held || grid) return jc::fail(jc::duplicate_field("value"));
      if (variant) {
        auto g = read_content(*variant, e.value);
        if (!g) return std::unexpected(g.error());
        grid = *g;
      } else {
        held = &e.value;
      }
    }
  }
  // The tag is checked first, so an empty mapping, or one with only "value", reports "type" as
  // missing.
  if (!variant) return jc::fail(jc::missing_field("type"));
  if (!grid) return jc::fail(jc::missing_field("value"));
  return *grid;
}

jc::Conv<jex::Viewer3DGrid> read_list(const jex::ValueList& items) {
  if (items.empty()) return jc::fail(jc::invalid_length(0, GridKind::expected));
  // The tag is read before the length is checked, so a one-item list with a bad tag reports the
  // tag, and one with a good tag reports length 1. Surplus items are reported only after the
  // content has converted.
  auto variant = read_tag(items[0]);
  if (!variant) return std::unexpected(variant.error());
  if (items.size() < 2) return jc::fail(jc::invalid_length(items.size(), GridKind::expected));
  auto grid = read_content(*variant, items[1]);
  if (!grid) return std::unexpected(grid.error());
  if (items.size() > 2)
    return jc::fail(jc::invalid_length(items.size(), jc::elements_in_sequence(2)));
  return grid;
}

}  // namespace

// Only the two container forms are accepted; a bare boolean is an invalid type here.
jc::Conv<jex::Viewer3DGrid> GridKind::from_value(const Value& v) {
  if (v.type() == T::Map) return read_map(v.as_map());
  if (v.type() == T::List) return read_list(v.as_list());
  return jc::fail(jc::invalid_type(jc::describe(v), expected));
}

PyObject* GridKind::to_py(const jex::Viewer3DGrid& grid) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  PyRef tag(text_to_py(std::string(kVariants[grid.index()])));
  PyRef value(grid.index() == 0 ? PyBool_FromLong(std::get<0>(grid))
                                : build_dict(std::get<1>(grid)));
  PyObject* tag_key = interned("type");
  PyObject* value_key = interned("value");
  // A failure in any of the creations above is caught here, before a null pointer could reach
  // PyDict_SetItem.
  if (!tag || !value || !tag_key || !value_key ||
      PyDict_SetItem(dict.get(), tag_key, tag.get()) != 0 ||
      PyDict_SetItem(dict.get(), value_key, value.get()) != 0)
    return nullptr;
  return dict.release();
}

}  // namespace jexpy::styles
