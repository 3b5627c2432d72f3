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

// Sets the record's keys on `dict` in declaration order, flattened groups in place; a key
// left out when absent is also removed from `dict` (which may start as the record's key
// template). With `FromTemplate`, `dict` is a copy of the record's key template, whose
// values are all None: an absent optional is left as that None instead of being set again.
// Returns false with a Python exception set when Python cannot build an object.
template <class R, bool FromTemplate = false>
bool build_into(PyObject* dict, const R& r) {
  bool ok = true;
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    if constexpr (F::flattened && !jc::is_flat_field<F>) {
      ok = build_into<typename F::group, FromTemplate>(dict, r.*F::member);
    } else {
      const auto& f = std::get<I>(jc::Record<R>::fields);
      const auto& member = r.*F::member;
      if constexpr (jc::is_optional_kind<typename F::kind>) {
        if (f.omit_when_absent && !member) {
          PyObject* key = detail::field_key_object<R, I>();
          const int present = key ? PyDict_Contains(dict, key) : -1;
          ok = present == 0 || (present == 1 && PyDict_DelItem(dict, key) == 0);
          return ok;
        }
        if (FromTemplate && !member) return true;
      }
      PyObject* key = detail::field_key_object<R, I>();
      PyRef value(Py<typename F::kind>::to_py(member));
      ok = key && value && PyDict_SetItem(dict, key, value.get()) == 0;
    }
    return ok;
  });
  return ok;
}

namespace detail {

// Adds every key build_into sets for R to `dict`, in the same order, each with None.
template <class R>
bool add_template_keys(PyObject* dict) {
  bool ok = true;
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    if constexpr (F::flattened && !jc::is_flat_field<F>) {
      ok = add_template_keys<typename F::group>(dict);
    } else {
      PyObject* key = field_key_object<R, I>();
      ok = key && PyDict_SetItem(dict, key, Py_None) == 0;
    }
    return ok;
  });
  return ok;
}

}  // namespace detail

// A dict of R's keys in build order, each None, made once per process; a `Tagged` template
// has the key `first` before them (the tag of a union's dict). A built dict starts as its
// copy, which has room for every key at once, so setting the keys replaces values instead of
// growing the dict step by step; the keys and their order are the same as when they are
// added one by one. A borrowed reference, or nullptr with a Python exception set.
template <class R, bool Tagged = false>
PyObject* key_template(PyObject* first = nullptr) {
  static PyObject* made = nullptr;  // kept for the life of the process
  if (made) return made;
  PyRef dict(PyDict_New());
  if (!dict || (Tagged && PyDict_SetItem(dict.get(), first, Py_None) != 0) ||
      !detail::add_template_keys<R>(dict.get()))
    return nullptr;
  made = dict.release();
  return made;
}

template <class R>
PyObject* build_dict(const R& r) {
  PyObject* keys = key_template<R>();
  PyRef dict(keys ? PyDict_Copy(keys) : nullptr);
  if (!dict || !build_into<R, true>(dict.get(), r)) return nullptr;
  return dict.release();
}

}  // namespace jexpy
