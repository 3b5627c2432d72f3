// The quick path of reading a record from Python: a plain value (an exact dict whose keys
// are exact str, holding None, bool, int, float, str, bytes, exact lists, tuples and dicts)
// is read straight into the record, without the element-value copy the general reader makes
// first. It reads a value only where the result is the one the general reader gives, runs
// none of the caller's Python code, and gives up (returns false) on anything else: another
// type, a key the record does not know, a value the general reader would refuse. The caller
// then reads the value again through the general reader, so every error text and the order
// of the errors stay that reader's.
//
// A `false` may leave a Python exception pending (a failed UTF-8 form, MemoryError): the
// caller decides what it means before taking the general path.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/py_record.h"
#include "convert/py_value.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"

namespace jexpy::plain {

namespace jc = jex::convert;

// Whether every key of the exact dict `dict` is an exact str (so that looking keys up runs
// no Python code).
bool has_text_keys(PyObject* dict);
// Whether the element-value copy of `o` succeeds without running Python code: the plain
// types above, ints within 64 bits, str with a UTF-8 form, nesting the copy allows.
bool copies_plainly(PyObject* o);
// An exact float, or an exact int within 64 bits (signed or unsigned), as f64.
bool read_number(PyObject* o, double& out);
// An exact int within [lo, hi].
bool read_integer(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out);
// An exact str with a UTF-8 form.
bool read_text(PyObject* o, std::string& out);

// The items of an exact list or tuple (one nesting level of the copy), read by `item`.
template <class T, class ItemFn>
bool read_items(PyObject* o, std::vector<T>& out, ItemFn&& item) {
  if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) return false;
  RecursionGuard level;
  if (!level) return false;
  const bool list = PyList_CheckExact(o);
  const Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    T value{};
    if (!item(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i), value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// A kind without a quick reader of its own: the value's copy, read by the kind itself.
template <class K>
struct Plain {
  static bool read(PyObject* o, typename K::type& out) {
    if (!copies_plainly(o)) return false;
    auto value = to_value(o);
    if (!value) return false;
    auto r = K::from_value(*value);
    if (!r) return false;
    out = std::move(*r);
    return true;
  }
};

template <>
struct Plain<jc::F64> {
  static bool read(PyObject* o, double& out) { return read_number(o, out); }
};
template <>
struct Plain<jc::F32> {
  static bool read(PyObject* o, float& out) {
    double d = 0;
    if (!read_number(o, d)) return false;
    out = jc::to_f32(d);
    return true;
  }
};

template <class T>
bool read_in_range(PyObject* o, T& out) {
  std::int64_t i = 0;
  if (!read_integer(o, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), i))
    return false;
  out = static_cast<T>(i);
  return true;
}

template <>
struct Plain<jc::I32> {
  static bool read(PyObject* o, std::int32_t& out) { return read_in_range(o, out); }
};
template <>
struct Plain<jc::I64> {
  static bool read(PyObject* o, std::int64_t& out) { return read_in_range(o, out); }
};
template <>
struct Plain<jc::U8> {
  static bool read(PyObject* o, std::uint8_t& out) { return read_in_range(o, out); }
};
template <>
struct Plain<jc::U32> {
  static bool read(PyObject* o, std::uint32_t& out) { return read_in_range(o, out); }
};
template <>
struct Plain<jc::LenientI32> {
  static bool read(PyObject* o, std::int32_t& out) {
    if (PyFloat_CheckExact(o)) {
      out = jc::saturate_to_i32(PyFloat_AS_DOUBLE(o));
      return true;
    }
    return read_in_range(o, out);
  }
};
template <>
struct Plain<jc::LenientI32List> {
  static bool read(PyObject* o, std::vector<std::int32_t>& out) {
    return read_items(o, out, [](PyObject* item, std::int32_t& v) {
      return Plain<jc::LenientI32>::read(item, v);
    });
  }
};
template <>
struct Plain<jc::Bool> {
  static bool read(PyObject* o, bool& out) {
    if (o != Py_True && o != Py_False) return false;
    out = o == Py_True;
    return true;
  }
};
template <>
struct Plain<jc::Text> {
  static bool read(PyObject* o, std::string& out) { return read_text(o, out); }
};
template <>
struct Plain<jc::ByteString> {
  static bool read(PyObject* o, jex::Bytes& out) {
    if (!PyBytes_CheckExact(o)) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    out.assign(p, p + PyBytes_GET_SIZE(o));
    return true;
  }
};

template <class K>
struct Plain<jc::Opt<K>> {
  static bool read(PyObject* o, typename jc::Opt<K>::type& out) {
    if (o == Py_None) {
      out.reset();
      return true;
    }
    if (!Plain<K>::read(o, out.emplace())) return false;
    return true;
  }
};

template <class K>
struct Plain<jc::ListOf<K>> {
  static bool read(PyObject* o, typename jc::ListOf<K>::type& out) {
    return read_items(o, out,
                      [](PyObject* item, typename K::type& v) { return Plain<K>::read(item, v); });
  }
};

template <std::int32_t... Codes>
struct Plain<jc::Code<Codes...>> {
  static bool read(PyObject* o, std::int32_t& out) {
    return read_in_range(o, out) && jc::Code<Codes...>::listed(out);
  }
};

template <std::size_t N>
struct Plain<jc::FixedArray<N>> {
  static bool read(PyObject* o, std::array<double, N>& out) {
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) return false;
    RecursionGuard level;
    if (!level) return false;
    const bool list = PyList_CheckExact(o);
    if ((list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)) != static_cast<Py_ssize_t>(N))
      return false;
    for (std::size_t i = 0; i < N; ++i) {
      const auto at = static_cast<Py_ssize_t>(i);
      if (!read_number(list ? PyList_GET_ITEM(o, at) : PyTuple_GET_ITEM(o, at), out[i]))
        return false;
    }
    return true;
  }
};

// Adds every key R reads from one mapping (its own, its one-field groups', its flattened
// groups', recursively) to `keys`.
template <class R>
void collect_keys(std::vector<std::string_view>& keys) {
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    if constexpr (F::flattened && !jc::is_flat_field<F>) {
      collect_keys<typename F::group>(keys);
    } else {
      keys.push_back(std::get<I>(jc::Record<R>::fields).key);
    }
    return true;
  });
}

// Whether no key is read twice from one mapping of R: the quick reader looks every key up
// once per field, which gives the general reader's result only when no two fields share a
// key.
template <class R>
bool keys_unique() {
  static const bool unique = [] {
    std::vector<std::string_view> keys;
    collect_keys<R>(keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
      for (std::size_t j = i + 1; j < keys.size(); ++j)
        if (keys[i] == keys[j]) return false;
    return true;
  }();
  return unique;
}

// Whether R reads `key` from its mapping.
template <class R>
bool reads_key(std::string_view key) {
  std::vector<std::string_view> keys;
  collect_keys<R>(keys);
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Reads the fields of R from the exact dict `dict` (keys exact str), flattened groups
// included, adding the number of keys it used to `used`. A missing required key gives up;
// a missing optional or defaulted key keeps the member's initial value.
template <class R>
bool read_fields(PyObject* dict, R& out, Py_ssize_t& used) {
  bool ok = true;
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    if constexpr (F::flattened && !jc::is_flat_field<F>) {
      ok = read_fields(dict, out.*F::member, used);
    } else {
      PyObject* key = detail::field_key_object<R, I>();
      PyObject* value = key ? PyDict_GetItemWithError(dict, key) : nullptr;
      if (!value) {
        ok = !PyErr_Occurred() &&
             std::get<I>(jc::Record<R>::fields).presence != jc::Presence::Required;
      } else {
        ++used;
        ok = Plain<typename F::kind>::read(value, out.*F::member);
      }
    }
    return ok;
  });
  return ok;
}

// Reads R from the exact dict `dict` whose keys are exact str and which holds no key R
// does not read (`used` counts the keys the caller took itself).
template <class R>
bool read_whole(PyObject* dict, R& out, Py_ssize_t used = 0) {
  if (!keys_unique<R>()) return false;
  return read_fields(dict, out, used) && used == PyDict_GET_SIZE(dict);
}

template <class R>
struct Plain<jc::Rec<R>> {
  static bool read(PyObject* o, R& out) {
    if (!PyDict_CheckExact(o)) return false;
    RecursionGuard level;
    return level && has_text_keys(o) && read_whole(o, out);
  }
};

}  // namespace jexpy::plain
