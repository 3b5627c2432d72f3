// Direct reading of a described record from a Python object, and building its dict.
// Both walk the record's one description (jex/convert/record.h).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "convert/py_kinds.h"
#include "convert/py_value.h"
#include "jex/convert/record.h"

namespace jexpy {

template <class R>
Conv<R> read_record_py(PyObject* o);
template <class R>
PyObject* build_dict(const R& r);

}  // namespace jexpy

namespace jexpy {

template <class R>
struct Py<jc::Rec<R>> {
  static Conv<R> from_py(PyObject* o) { return read_record_py<R>(o); }
  static PyObject* to_py(const R& r) { return build_dict(r); }
};

namespace detail {

template <class R>
Conv<void> read_field_py_at(R& out, std::size_t index, PyObject* value) {
  Conv<void> result;
  jc::for_each_field<R>([&](auto I) {
    if (I != index) return true;
    using F = jc::field_at<R, I>;
    if constexpr (!F::flattened) {
      auto r = Py<typename F::kind>::from_py(value);
      if (!r)
        result = std::unexpected(r.error());
      else
        out.*F::member = std::move(*r);
    }
    return false;
  });
  return result;
}

template <class R, std::size_t I>
PyObject* field_key_object() {
  static PyObject* key = interned(std::get<I>(jc::Record<R>::fields).key);
  return key;
}

}  // namespace detail

// Reads the record's own fields from the pairs of `o` (a dataclass instance, dict or
// Mapping); keys must be str. In a record with flattened groups every unknown key's
// value is copied into an element value at once, and the groups then read from those.
template <class R>
Conv<void> read_into_py(R& out, PyObject* o) {
  jc::SeenFields<R> seen{};
  std::vector<jex::ValueEntry> kept;
  auto walked =
      for_each_pair(o, DataclassOrder::First, [&](PyObject* k, PyObject* v) -> Conv<void> {
        if (!PyUnicode_Check(k)) return jc::fail(std::string(jc::kDictKeysMustBeStr));
        auto key = utf8_of(k);
        if (!key) return std::unexpected(key.error());
        int index = jc::own_field_index<R>(*key);
        if (index < 0) {
          if constexpr (jc::has_flattened<R>) {
            auto value = to_value(v);
            if (!value) return std::unexpected(value.error());
            kept.push_back({Value::text(std::string(*key)), std::move(*value)});
          }
          return {};
        }
        auto i = static_cast<std::size_t>(index);
        if (seen[i]) return jc::fail(jc::duplicate_field(*key));
        seen[i] = true;
        return detail::read_field_py_at(out, i, v);
      });
  if (!walked) return std::unexpected(walked.error());
  if (!*walked) return unexpected_type(o, "Mapping");
  if (auto r = jc::check_missing<R>(seen); !r) return r;
  if constexpr (jc::has_flattened<R>) {
    std::vector<const jex::ValueEntry*> pairs;
    pairs.reserve(kept.size());
    for (const auto& e : kept) pairs.push_back(&e);
    return jc::detail::read_groups_value(out, pairs);
  }
  return {};
}

template <class R>
Conv<R> read_record_py(PyObject* o) {
  R out{};
  if (auto r = read_into_py(out, o); !r) return std::unexpected(r.error());
  return out;
}

// Sets the record's keys on `dict` in declaration order, flattened groups in place.
// Returns false with a Python exception set when Python cannot build an object.
template <class R>
bool build_into(PyObject* dict, const R& r) {
  bool ok = true;
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    if constexpr (F::flattened && !jc::is_flat_field<F>) {
      ok = build_into(dict, r.*F::member);
    } else {
      const auto& f = std::get<I>(jc::Record<R>::fields);
      const auto& member = r.*F::member;
      if constexpr (jc::is_optional_kind<typename F::kind>) {
        if (f.omit_when_absent && !member) return true;
      }
      PyObject* key = detail::field_key_object<R, I>();
      PyRef value(Py<typename F::kind>::to_py(member));
      ok = key && value && PyDict_SetItem(dict, key, value.get()) == 0;
    }
    return ok;
  });
  return ok;
}

template <class R>
PyObject* build_dict(const R& r) {
  PyRef dict(PyDict_New());
  if (!dict || !build_into(dict.get(), r)) return nullptr;
  return dict.release();
}

}  // namespace jexpy
