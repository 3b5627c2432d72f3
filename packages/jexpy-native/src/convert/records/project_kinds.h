// Field kinds the project records (charter, issues, version graph, external files) need
// beyond the shared ones: records read from a dict or Mapping only, maps with text keys,
// and enumerations named by a str (or a one-key mapping naming the value).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "convert/py_kinds.h"
#include "convert/py_record.h"
#include "convert/py_value.h"
#include "jex/model/project.h"
#include "jex/model/value.h"

namespace jexpy::project {

// True for a dict or an instance of collections.abc.Mapping.
Conv<bool> is_mapping(PyObject* o);

// A nested record read from a dict or other Mapping only; a dataclass instance or any
// other object fails as not being a Mapping.
template <class R>
struct MappingRec {
  using type = R;
  static constexpr std::string_view expected = jc::Record<R>::name;
  static Conv<R> from_py(PyObject* o) {
    auto m = is_mapping(o);
    if (!m) return std::unexpected(m.error());
    if (!*m) return unexpected_type(o, "Mapping");
    return read_record_py<R>(o);
  }
  static Conv<R> from_value(const Value& v) { return jc::read_record_value<R>(v); }
  static PyObject* to_py(const R& r) { return build_dict(r); }
};

// A map with str keys (a dict or other Mapping), values read with kind K, kept in the
// mapping's order.
template <class K>
struct TextMapOf {
  using type = jex::TextMap<typename K::type>;
  static constexpr std::string_view expected = "a map";
  static Conv<type> from_py(PyObject* o) {
    auto m = is_mapping(o);
    if (!m) return std::unexpected(m.error());
    if (!*m) return unexpected_type(o, "Mapping");
    type out;
    auto walked =
        for_each_pair(o, DataclassOrder::Last, [&](PyObject* k, PyObject* v) -> Conv<void> {
          if (!PyUnicode_Check(k)) return jc::fail(std::string(jc::kDictKeysMustBeStr));
          auto key = utf8_of(k);
          if (!key) return std::unexpected(key.error());
          auto value = Py<K>::from_py(v);
          if (!value) return std::unexpected(value.error());
          out.set(std::string(*key), std::move(*value));
          return {};
        });
    if (!walked) return std::unexpected(walked.error());
    return out;
  }
  static PyObject* to_py(const type& map) {
    return text_map_to_py(map, [](const auto& value) { return Py<K>::to_py(value); });
  }
};

// Reads the text that names an enumeration value: a str, or a mapping with exactly one
// entry whose str key is the name (its value is not looked at). Unknown names fail with
// the unknown-variant text listing `names` in order; returns the index in `names`.
Conv<std::size_t> named_variant_from_py(PyObject* o, std::span<const std::string_view> names);

// An enumeration read by name; E's values are the indexes of Names.
template <class E, const auto& Names>
struct NamedEnum {
  using type = E;
  static constexpr std::string_view expected = "a str or a one-key mapping";
  static Conv<E> from_py(PyObject* o) {
    auto i = named_variant_from_py(o, Names);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
  }
  static PyObject* to_py(E e) {
    return text_to_py(std::string(Names[static_cast<std::size_t>(e)]));
  }
};

// An issue anchor: the whole value is buffered as an element value first, then read by
// its "type" tag (mapping form) or first item (list form); built with "type" first.
struct IssueAnchorKind {
  using type = jex::JexIssueAnchor;
  static constexpr std::string_view expected = "internally tagged enum JexIssueAnchor";
  static Conv<jex::JexIssueAnchor> from_py(PyObject* o);
  static Conv<jex::JexIssueAnchor> from_value(const Value& v);
  static PyObject* to_py(const jex::JexIssueAnchor& anchor);
};

}  // namespace jexpy::project
