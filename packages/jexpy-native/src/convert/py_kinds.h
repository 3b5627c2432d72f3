// Direct reading and building of every field kind: `Py<Kind>::from_py` reads a field
// straight from a Python object, `Py<Kind>::to_py` builds its Python value (a new
// reference, or nullptr with a Python exception set).
//
// A kind without a specialisation here is read directly through the element value
// (copy, then Kind::from_value); a record-specific kind may also bring its own
// `from_py`/`to_py` static members, which the primary template then uses.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/py_ref.h"
#include "convert/py_value.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"

namespace jexpy {

namespace jc = jex::convert;

// Holds when the call compiles; the result type is not checked here, so a mismatch shows up only
// where Py<K> uses it.
template <class K>
concept HasOwnFromPy = requires(PyObject* o) {
  K::from_py(o);
};
template <class K>
concept HasOwnToPy = requires(const typename K::type& v) {
  K::to_py(v);
};

// Primary template, used for a kind with no specialisation. Members of a class template are
// instantiated only when used, so a kind that is only read compiles without a `to_py`; the
// assertion fires at the first attempt to build one.
template <class K>
struct Py {
  static Conv<typename K::type> from_py(PyObject* o) {
    if constexpr (HasOwnFromPy<K>) {
      return K::from_py(o);
    } else {
      // The detour through an element value copies the whole object, nested items included, before
      // the kind looks at it.
      auto v = to_value(o);
      if (!v) return std::unexpected(v.error());
      return K::from_value(*v);
    }
  }
  static PyObject* to_py(const typename K::type& v) {
    static_assert(HasOwnToPy<K>, "this kind needs a to_py");
    return K::to_py(v);
  }
};

// Shared direct readers.
Conv<double> f64_from_py(PyObject* o);
Conv<std::int32_t> i32_from_py(PyObject* o);  // through C long, range of 32 bits
Conv<std::int64_t> i64_from_py(PyObject* o);
Conv<std::int32_t> lenient_i32_from_py(PyObject* o);
Conv<bool> bool_from_py(PyObject* o);
Conv<std::string> text_from_py(PyObject* o);
// The size is passed explicitly, so a NUL inside the text is kept. Bytes that are not valid UTF-8
// give nullptr with a decode error set.
inline PyObject* text_to_py(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

template <>
struct Py<jc::F64> {
  static Conv<double> from_py(PyObject* o) { return f64_from_py(o); }
  static PyObject* to_py(double d) { return PyFloat_FromDouble(d); }
};
template <>
struct Py<jc::F32> {
  static Conv<float> from_py(PyObject* o) {
    auto d = f64_from_py(o);
    if (!d) return std::unexpected(d.error());
    // Python has only double-width floats, so the value is read at full width first and narrowed
    // in one place.
    return jc::to_f32(*d);
  }
  // Widening is exact, but it shows the float's rounding: 0.1f arrives in Python as
  // 0.10000000149011612.
  static PyObject* to_py(float f) { return PyFloat_FromDouble(static_cast<double>(f)); }
};
template <>
struct Py<jc::I32> {
  static Conv<std::int32_t> from_py(PyObject* o) { return i32_from_py(o); }
  static PyObject* to_py(std::int32_t v) { return PyLong_FromLong(v); }
};
template <>
struct Py<jc::I64> {
  static Conv<std::int64_t> from_py(PyObject* o) { return i64_from_py(o); }
  // long long rather than long, which is 32 bits wide on some platforms and would cut the value.
  static PyObject* to_py(std::int64_t v) { return PyLong_FromLongLong(v); }
};
template <>
struct Py<jc::U8> {
  static Conv<std::uint8_t> from_py(PyObject* o) {
    auto v = to_value(o);
    if (!v) return std::unexpected(v.error());
    return jc::U8::from_value(*v);
  }
  static PyObject* to_py(std::uint8_t v) { return PyLong_FromLong(v); }
};
template <>
struct Py<jc::U32> {
  static Conv<std::uint32_t> from_py(PyObject* o) {
    auto v = to_value(o);
    if (!v) return std::unexpected(v.error());
    return jc::U32::from_value(*v);
  }
  // The unsigned call matters where long has 32 bits: 4294967295 passed through a signed long
  // would come out as -1.
  static PyObject* to_py(std::uint32_t v) { return PyLong_FromUnsignedLong(v); }
};
template <>
struct Py<jc::LenientI32> {
  static Conv<std::int32_t> from_py(PyObject* o) { return lenient_i32_from_py(o); }
  static PyObject* to_py(std::int32_t v) { return PyLong_FromLong(v); }
};
template <>
struct Py<jc::LenientI32List> {
  static Conv<std::vector<std::int32_t>> from_py(PyObject* o) {
    auto v = to_value(o);
    if (!v) return std::unexpected(v.error());
    return jc::LenientI32List::from_value(*v);
  }
  static PyObject* to_py(const std::vector<std::int32_t>& v);
};
template <>
struct Py<jc::Bool> {
  static Conv<bool> from_py(PyObject* o) { return bool_from_py(o); }
  static PyObject* to_py(bool b) { return PyBool_FromLong(b); }
};
template <>
struct Py<jc::Text> {
  static Conv<std::string> from_py(PyObject* o) { return text_from_py(o); }
  static PyObject* to_py(const std::string& s) { return text_to_py(s); }
};
template <>
struct Py<jc::ByteString> {
  // Only bytes and its subclasses are accepted; a bytearray is refused. The data is copied by its
  // stored size, so zero bytes inside are kept and the result does not depend on the Python
  // object's lifetime.
  static Conv<jex::Bytes> from_py(PyObject* o) {
    if (!PyBytes_Check(o)) return unexpected_type(o, "bytes");
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    return jex::Bytes(p, p + PyBytes_GET_SIZE(o));
  }
  static PyObject* to_py(const jex::Bytes& b) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                     static_cast<Py_ssize_t>(b.size()));
  }
};

template <class K>
struct Py<jc::Opt<K>> {
  using type = typename jc::Opt<K>::type;
  static Conv<type> from_py(PyObject* o) {
    // None is settled before the inner kind sees it. For an optional Bool this keeps None absent,
    // where the plain truth test would read it as false.
    if (o == Py_None) return type{};
    auto r = Py<K>::from_py(o);
    if (!r) return std::unexpected(r.error());
    return type(std::move(*r));
  }
  static PyObject* to_py(const type& v) {
    // Absent maps back to None, so the caller gets a new reference in both cases and nullptr still
    // means failure.
    if (!v) Py_RETURN_NONE;
    return Py<K>::to_py(*v);
  }
};

// Builds a list of known size, one item per vector element. `item_to_py` must return a new
// reference, or nullptr with an exception set.
template <class T, class ItemToPy>
PyObject* list_to_py(const std::vector<T>& items, ItemToPy&& item_to_py) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* p = item_to_py(items[i]);
    // Slots not yet filled are null, which list deallocation accepts, so leaving early releases
    // the list and the items already placed.
    if (!p) return nullptr;
    // The macro takes over the reference to `p`, so it must not be released here as well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), p);
  }
  return list.release();
}

// A new dict from a text-keyed map, values built with `value_to_py`.
template <class T, class ValueToPy>
PyObject* text_map_to_py(const jex::TextMap<T>& map, ValueToPy&& value_to_py) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : map) {
    PyRef k(text_to_py(key));
    // With no key the value is not built, so no Python object is made while an exception is
    // pending; the null `v` then covers both failures in the next test.
    PyRef v(k ? value_to_py(value) : nullptr);
    // PyDict_SetItem takes references of its own, unlike the list macro, so both PyRefs still
    // release theirs.
    if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}

// Reads a list field directly: a list, tuple, other Sequence or set, items in order.
template <class T, class ItemFromPy>
Conv<std::vector<T>> list_from_py(PyObject* o, ItemFromPy&& item_from_py) {
  std::vector<T> out;
  // Element variants are large: growing the vector would move every one of them again.
  if (PyList_Check(o)) {
    // The size is only a hint for the allocation. The number of items comes from the walk, which
    // may see a list change.
    out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(o)));
  } else if (PyTuple_Check(o)) {
    out.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(o)));
  }
  auto walked = for_each_item(o, [&](PyObject* item) -> Conv<void> {
    auto r = item_from_py(item);
    // An item's error ends the walk and comes back out through `walked`, so the items read so far
    // are dropped.
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // A successful walk that yields false means that `o` is no kind of container the walker knows,
  // which is different from an empty one.
  if (!*walked) return unexpected_type(o, "Sequence");
  return out;
}

template <class K>
struct Py<jc::ListOf<K>> {
  using type = typename jc::ListOf<K>::type;
  static Conv<type> from_py(PyObject* o) {
    return list_from_py<typename K::type>(o, [](PyObject* item) { return Py<K>::from_py(item); });
  }
  static PyObject* to_py(const type& v) {
    return list_to_py(v, [](const auto& item) { return Py<K>::to_py(item); });
  }
};

template <std::int32_t... Codes>
struct Py<jc::Code<Codes...>> {
  // Two separate refusals: first a value that is no 32-bit integer, then an integer that the
  // kind's check rejects.
  static Conv<std::int32_t> from_py(PyObject* o) {
    auto i = i32_from_py(o);
    if (!i) return std::unexpected(i.error());
    return jc::Code<Codes...>::check(*i);
  }
  static PyObject* to_py(std::int32_t v) { return PyLong_FromLong(v); }
};

template <std::size_t N>
struct Py<jc::FixedArray<N>> {
  using type = std::array<double, N>;
  static Conv<type> from_py(PyObject* o) {
    // The length is checked before any item is read.
    auto items =
        list_from_py<PyRef>(o, [](PyObject* item) -> Conv<PyRef> { return PyRef::borrow(item); });
    // The items are held as owned references because reading one may run a Python `__float__`,
    // which could change the source list and free the items still waiting.
    if (!items) return std::unexpected(items.error());
    // With N = 3, a list of two fails here with both lengths in the message, even if its items are
    // not numbers.
    if (items->size() != N) return jc::fail(jc::expected_sequence_length(N, items->size()));
    type out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto d = f64_from_py((*items)[i].get());
      if (!d) return std::unexpected(d.error());
      out[i] = *d;
    }
    return out;
  }
  static PyObject* to_py(const type& v) {
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(N)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < N; ++i) {
      PyObject* f = PyFloat_FromDouble(v[i]);
      if (!f) return nullptr;
      // The tuple takes over `f`. Filling it this way is allowed only while the tuple is new and
      // no other code has seen it.
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), f);
    }
    return tuple.release();
  }
};

}  // namespace jexpy
