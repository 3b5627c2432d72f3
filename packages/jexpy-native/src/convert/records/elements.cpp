// The element union: finds the "type" tag among an element's pairs, copies the other pairs
// into one mapping node of the element value, and lets the chosen kind read it. A plain
// element dict is read straight into its kind first (convert/plain_reader.h). Built back,
// an element is a dict with "type" first and then the kind's keys.
#include "convert/records/elements.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "convert/nan_check.h"
#include "convert/plain_reader.h"

namespace jexpy::elements {
namespace {

namespace jc = jex::convert;
using jex::JexElementEnum;
using jex::kElementTags;
using jex::Value;

constexpr std::string_view kTagKey = "type";

Conv<std::size_t> tag_index(std::string_view tag) {
  for (std::size_t i = 0; i < kElementTags.size(); ++i)
    if (kElementTags[i] == tag) return i;
  return jc::fail(jc::unknown_variant(tag, std::span<const std::string_view>(kElementTags)));
}

// The tag from an element value: a text node only.
Conv<std::size_t> tag_from_value(const Value& v) {
  if (v.type() != Value::Type::Text) return jc::fail(std::string(jc::kDictKeysMustBeStr));
  return tag_index(v.as_string());
}

// The tag from Python: a str (or subclass) only.
Conv<std::size_t> tag_from_py(PyObject* o) {
  if (!PyUnicode_Check(o)) return jc::fail(std::string(jc::kDictKeysMustBeStr));
  auto text = utf8_of(o);
  if (!text) return std::unexpected(text.error());
  return tag_index(*text);
}

bool is_tag_key(const Value& key) {
  return (key.type() == Value::Type::Text || key.type() == Value::Type::Bytes) &&
         key.as_string() == kTagKey;
}

bool is_tag_key_py(PyObject* key) {
  if (PyUnicode_Check(key)) return PyUnicode_CompareWithASCIIString(key, "type") == 0;
  if (PyBytes_Check(key))
    return std::string_view(PyBytes_AS_STRING(key),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(key))) == kTagKey;
  return false;
}

// Reads the kind at `index` from the element's value without its tag.
template <std::size_t I>
Conv<JexElementEnum> read_kind_at(const Value& rest) {
  using Kind = std::variant_alternative_t<I, JexElementEnum>;
  auto kind = jc::read_record_value<Kind>(rest);
  if (!kind) return std::unexpected(kind.error());
  if (auto nan = refuse_nan_in<Kind>(*kind); !nan) return std::unexpected(nan.error());
  return JexElementEnum(std::in_place_index<I>, std::move(*kind));
}

Conv<JexElementEnum> read_kind(std::size_t index, const Value& rest) {
  using Reader = Conv<JexElementEnum> (*)(const Value&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_kind_at<I>...};
  }
  (std::make_index_sequence<std::variant_size_v<JexElementEnum>>{});
  return readers[index](rest);
}

Conv<JexElementEnum> missing_tag() {
  return jc::fail(jc::missing_field(kTagKey));
}

Conv<JexElementEnum> read_list_value(const jex::ValueList& items) {
  if (items.empty()) return missing_tag();
  auto tag = tag_from_value(items.front());
  if (!tag) return std::unexpected(tag.error());
  return read_kind(*tag, Value::list(jex::ValueList(items.begin() + 1, items.end())));
}

Conv<JexElementEnum> read_map_value(const jex::ValueMap& entries) {
  std::optional<std::size_t> tag;
  jex::ValueMap rest;
  rest.reserve(entries.size());
  for (const auto& e : entries) {
    if (!is_tag_key(e.key)) {
      rest.push_back(e);
      continue;
    }
    if (tag) return jc::fail(jc::duplicate_field(kTagKey));
    auto t = tag_from_value(e.value);
    if (!t) return std::unexpected(t.error());
    tag = *t;
  }
  if (!tag) return missing_tag();
  return read_kind(*tag, Value::map(std::move(rest)));
}

// A value that is neither a mapping nor a sequence: its phrase names what it is.
Conv<JexElementEnum> not_an_element(PyObject* o) {
  auto v = to_value(o);
  if (!v) return std::unexpected(v.error());
  return jc::fail(jc::invalid_type(jc::describe(*v), ElementKind::expected));
}

Conv<JexElementEnum> read_list_py(PyObject* o, bool& walked) {
  std::optional<std::size_t> tag;
  bool first = true;
  jex::ValueList rest;
  auto r = for_each_item(o, [&](PyObject* item) -> Conv<void> {
    if (first) {
      first = false;
      auto t = tag_from_py(item);
      if (!t) return std::unexpected(t.error());
      tag = *t;
      return {};
    }
    auto v = to_value(item);
    if (!v) return std::unexpected(v.error());
    rest.push_back(std::move(*v));
    return {};
  });
  walked = !r || *r;
  if (!r) return std::unexpected(r.error());
  if (!walked || !tag) return missing_tag();
  return read_kind(*tag, Value::list(std::move(rest)));
}

Conv<JexElementEnum> read_map_py(PyObject* o, bool& walked) {
  std::optional<std::size_t> tag;
  jex::ValueMap rest;
  auto r = for_each_pair(o, DataclassOrder::Last, [&](PyObject* k, PyObject* v) -> Conv<void> {
    if (is_tag_key_py(k)) {
      if (tag) return jc::fail(jc::duplicate_field(kTagKey));
      auto t = tag_from_py(v);
      if (!t) return std::unexpected(t.error());
      tag = *t;
      return {};
    }
    auto key = to_value(k);
    if (!key) return std::unexpected(key.error());
    auto value = to_value(v);
    if (!value) return std::unexpected(value.error());
    rest.push_back({std::move(*key), std::move(*value)});
    return {};
  });
  walked = !r || *r;  // a failure means the pairs were being walked
  if (!r) return std::unexpected(r.error());
  if (!walked || !tag) return missing_tag();
  return read_kind(*tag, Value::map(std::move(rest)));
}

// The quick path for the kind at `index`: false when the element is not plain.
template <std::size_t I>
bool read_plain_kind_at(PyObject* dict, std::optional<JexElementEnum>& out) {
  using Kind = std::variant_alternative_t<I, JexElementEnum>;
  static const bool quick = plain::keys_unique<Kind>() && !plain::reads_key<Kind>(kTagKey);
  if (!quick) return false;
  Kind kind{};
  // The tag is the one key of the element the kind does not read.
  if (!plain::read_whole(dict, kind, 1)) return false;
  if (!refuse_nan_in<Kind>(kind)) return false;
  out.emplace(std::in_place_index<I>, std::move(kind));
  return true;
}

bool read_plain_tagged(PyObject* dict, std::optional<JexElementEnum>& out) {
  if (!plain::has_text_keys(dict)) return false;
  PyObject* key = interned(kTagKey);
  PyObject* tag = key ? PyDict_GetItemWithError(dict, key) : nullptr;
  std::string text;
  if (!tag || !plain::read_text(tag, text)) return false;
  std::size_t index = 0;
  while (index < kElementTags.size() && kElementTags[index] != text) ++index;
  if (index == kElementTags.size()) return false;
  using Reader = bool (*)(PyObject*, std::optional<JexElementEnum>&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_plain_kind_at<I>...};
  }
  (std::make_index_sequence<std::variant_size_v<JexElementEnum>>{});
  return readers[index](dict, out);
}

// An exact dict read by the quick path, or nothing when it is not plain (the general path
// then reads it from its start); a failure only for an exception that must propagate.
Conv<std::optional<JexElementEnum>> read_plain_element(PyObject* dict) {
  std::optional<JexElementEnum> out;
  if (read_plain_tagged(dict, out)) return out;
  if (PyErr_Occurred()) {
    JexError failure = python_failure();
    if (failure.raised()) return std::unexpected(std::move(failure));
  }
  return std::optional<JexElementEnum>{};
}

}  // namespace

Conv<JexElementEnum> ElementKind::from_value(const Value& v) {
  if (v.type() == Value::Type::Map) return read_map_value(v.as_map());
  if (v.type() == Value::Type::List) return read_list_value(v.as_list());
  return jc::fail(jc::invalid_type(jc::describe(v), expected));
}

// The Python types are told apart in the order of the element-value copy: scalars and
// byte strings are refused with their phrase, lists, tuples, sets and other sequences take
// the list walk, dicts, other mappings and dataclass instances the mapping walk.
Conv<JexElementEnum> ElementKind::from_py(PyObject* o) {
  if (o == Py_None || PyBool_Check(o) || PyLong_Check(o)) return not_an_element(o);
  if (PyDict_CheckExact(o)) {
    auto quick = read_plain_element(o);
    if (!quick) return std::unexpected(quick.error());
    if (*quick) return std::move(**quick);
  }
  bool walked = false;
  if (PyList_Check(o) || PyTuple_Check(o)) return read_list_py(o, walked);
  if (PyDict_Check(o)) return read_map_py(o, walked);
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyFloat_Check(o))
    return not_an_element(o);
  if (PyAnySet_Check(o)) return read_list_py(o, walked);
  auto sequence = is_abc_sequence(o);
  if (!sequence) return std::unexpected(sequence.error());
  if (*sequence) return read_list_py(o, walked);
  auto element = read_map_py(o, walked);
  if (!walked) return not_an_element(o);
  return element;
}

PyObject* ElementKind::to_py(const JexElementEnum& element) {
  static PyObject* key = nullptr;  // kept for the life of the process
  if (!key) key = interned(kTagKey);
  if (!key) return nullptr;
  PyObject* keys = std::visit(
      [&](const auto& kind) { return key_template<std::decay_t<decltype(kind)>, true>(key); },
      element);
  PyRef dict(keys ? PyDict_Copy(keys) : nullptr);
  if (!dict) return nullptr;
  // The tag texts are few and immutable: each is made once and shared by every element.
  static std::array<PyObject*, kElementTags.size()> tags{};  // kept for the life of the process
  PyObject*& tag = tags[element.index()];
  if (!tag) tag = interned(jex::element_tag(element));
  if (!tag || PyDict_SetItem(dict.get(), key, tag) != 0) return nullptr;
  bool ok = std::visit(
      [&](const auto& kind) {
        return build_into<std::decay_t<decltype(kind)>, true>(dict.get(), kind);
      },
      element);
  if (!ok) return nullptr;
  return dict.release();
}

}  // namespace jexpy::elements
