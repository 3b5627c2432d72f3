// Issue anchors: the whole Python value is buffered as an element value, the "type" tag
// (the first item of the list form) picks the variant, and the variant's fields are read
// by the element-value rules. Built with "type" first and absent optionals left out.
#include <array>
#include <string>
#include <vector>

#include "convert/records/project_kinds.h"
#include "convert/records/styles.h"

namespace jex::convert {

// The three variants, read from the entries (or items) that follow the tag. Their names
// make the phrases "struct variant JexIssueAnchor::Canvas" and "... with 2 elements".
template <>
struct Record<JexIssueAnchorCanvas> {
  static constexpr std::string_view name = "variant JexIssueAnchor::Canvas";
  // Tuple order is also the item order of the list form, so the items after the tag are x, then y.
  static constexpr auto fields = std::make_tuple(field<&JexIssueAnchorCanvas::x, F64>("x"),
                                                 field<&JexIssueAnchorCanvas::y, F64>("y"));
};

template <>
struct Record<JexIssueAnchorElement> {
  static constexpr std::string_view name = "variant JexIssueAnchor::Element";
  // With both anchors absent the built dict holds just "type" and "elementId". The two are
  // independent, so one may appear without the other.
  static constexpr auto fields =
      std::make_tuple(field<&JexIssueAnchorElement::element_id, Text>("elementId"),
                      omit_when_absent<&JexIssueAnchorElement::anchor_x, Opt<F64>>("anchorX"),
                      omit_when_absent<&JexIssueAnchorElement::anchor_y, Opt<F64>>("anchorY"));
};

template <>
struct Record<JexIssueAnchorModel> {
  static constexpr std::string_view name = "variant JexIssueAnchor::Model";
  // The point has exactly three numbers, and so does the normal when it is given. The viewer state
  // uses the same record as model elements, so a change there affects anchors too.
  static constexpr auto fields = std::make_tuple(
      field<&JexIssueAnchorModel::element_id, Text>("elementId"),
      field<&JexIssueAnchorModel::point, FixedArray<3>>("point"),
      omit_when_absent<&JexIssueAnchorModel::normal, Opt<FixedArray<3>>>("normal"),
      omit_when_absent<&JexIssueAnchorModel::viewer_state, Opt<Rec<Viewer3DState>>>("viewerState"),
      omit_when_absent<&JexIssueAnchorModel::topology_id, Opt<Text>>("topologyId"));
};

}  // namespace jex::convert

namespace jexpy::project {
namespace {

// Overload for the dict form, picked by the span argument. The pointers refer to entries of the
// caller's map, which must outlive this call. Value-initialising the variant gives members without
// a matching pair a defined start.
template <class V>
Conv<jex::JexIssueAnchor> read_variant(std::span<const jex::ValueEntry* const> pairs) {
  V out{};
  if (auto r = jc::read_pairs_value(out, pairs); !r) return std::unexpected(r.error());
  return jex::JexIssueAnchor(std::move(out));
}

// Overload for the list form. The items must come without the tag, because fields are matched by
// position.
template <class V>
Conv<jex::JexIssueAnchor> read_variant(const jex::ValueList& items) {
  auto r = jc::read_list_value<V>(items);
  if (!r) return std::unexpected(r.error());
  return jex::JexIssueAnchor(std::move(*r));
}

// The variant's index from its tag: a text naming one of the three variants.
Conv<std::size_t> variant_index(const Value& tag) {
  // Only a text value counts as a tag, even though the key itself may also be bytes.
  if (tag.type() != Value::Type::Text)
    return jc::fail(jc::invalid_type(jc::describe(tag), "variant identifier"));
  const auto& names = jex::kIssueAnchorTypeNames;
  // The returned index is the position in kIssueAnchorTypeNames, so the order of that table has to
  // agree with the switch in read_tagged.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == tag.as_string()) return i;
  return jc::fail(jc::unknown_variant(tag.as_string(), names));
}

// Rest is either the span of pairs or the item list, and its type selects the read_variant
// overload. A bad tag is reported before the fields are looked at.
template <class Rest>
Conv<jex::JexIssueAnchor> read_tagged(const Value& tag, const Rest& rest) {
  auto index = variant_index(tag);
  if (!index) return std::unexpected(index.error());
  switch (*index) {
    case 0:
      return read_variant<jex::JexIssueAnchorCanvas>(rest);
    case 1:
      return read_variant<jex::JexIssueAnchorElement>(rest);
    // Stands for index 2. A fourth name in the table would land here too, so it needs a case of
    // its own.
    default:
      return read_variant<jex::JexIssueAnchorModel>(rest);
  }
}

// The type test comes first so that as_string is reached just for text and bytes. A key such as 5
// is not the tag and stays with the remaining entries.
bool is_tag_key(const Value& key) {
  return (key.type() == Value::Type::Text || key.type() == Value::Type::Bytes) &&
         key.as_string() == "type";
}

}  // namespace

Conv<jex::JexIssueAnchor> IssueAnchorKind::from_value(const Value& v) {
  if (v.type() == Value::Type::Map) {
    const Value* tag = nullptr;
    std::vector<const jex::ValueEntry*> rest;
    // The tag may stand anywhere in the map. The walk finishes before the tag is interpreted, so a
    // repeated tag, say under "type" and b"type", is reported ahead of an unknown variant name.
    for (const auto& entry : v.as_map()) {
      if (!is_tag_key(entry.key)) {
        rest.push_back(&entry);
      } else if (tag) {
        return jc::fail(jc::duplicate_field("type"));
      } else {
        tag = &entry.value;
      }
    }
    if (!tag) return jc::fail(jc::missing_field("type"));
    return read_tagged(*tag, std::span<const jex::ValueEntry* const>(rest));
  }
  if (v.type() == Value::Type::List) {
    const auto& items = v.as_list();
    if (items.empty()) return jc::fail(jc::missing_field("type"));
    // Copies the items after the tag, as the list reader takes a ValueList: [tag, 1.0, 2.0] leaves
    // [1.0, 2.0]. The empty check above keeps begin() + 1 valid.
    const jex::ValueList rest(items.begin() + 1, items.end());
    return read_tagged(items.front(), rest);
  }
  return jc::fail(jc::invalid_type(jc::describe(v), expected));
}

// Buffering comes first, so a value that cannot be converted fails before the tag is examined.
Conv<jex::JexIssueAnchor> IssueAnchorKind::from_py(PyObject* o) {
  auto v = to_value(o);
  if (!v) return std::unexpected(v.error());
  return from_value(*v);
}

// Returns a new reference. On failure the PyRef drops the partly filled dict and nullptr is
// returned.
PyObject* IssueAnchorKind::to_py(const jex::JexIssueAnchor& anchor) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  PyRef tag(text_to_py(std::string(jex::anchor_type_text(anchor))));
  // Inserted before the variant's fields because dicts keep insertion order. PyDict_SetItemString
  // takes its own reference, so the PyRef still releases the tag.
  if (!tag || PyDict_SetItemString(dict.get(), "type", tag.get()) != 0) return nullptr;
  bool ok =
      std::visit([&](const auto& variant) { return build_into(dict.get(), variant); }, anchor);
  return ok ? dict.release() : nullptr;
}

}  // namespace jexpy::project
