/*
 * Reads Python scalars into C++ numbers, flags and strings, and hands back an error value when the
 * object does not fit. The strict readers let the C API convert and then look for a pending
 * exception, while the lenient 32-bit reader sorts the object by type itself and builds its own
 * messages. Objects it has no direct rule for go through the element value.
 */
#include "convert/py_kinds.h"

namespace jexpy {

Conv<double> f64_from_py(PyObject* o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  double d = PyFloat_AsDouble(o);
  // -1.0 is both a valid result and the C API's failure mark, so only a pending exception tells
  // them apart. The integer readers do the same with -1.
  if (d == -1.0 && PyErr_Occurred()) return python_error();
  return d;
}

Conv<std::int32_t> i32_from_py(PyObject* o) {
  long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) return python_error();
  // A C long is 32 bits on the platform documents are made on; keep its range here.
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return python_error();
  }
  return static_cast<std::int32_t>(v);
}

Conv<std::int64_t> i64_from_py(PyObject* o) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) return python_error();
  return static_cast<std::int64_t>(v);
}

// Bool is tested before int because Python's bool is a subclass of int: True would otherwise be
// read as 1 instead of being refused.
Conv<std::int32_t> lenient_i32_from_py(PyObject* o) {
  constexpr std::string_view expected = jc::LenientI32::expected;
  if (PyBool_Check(o))
    return jc::fail(
        jc::invalid_type(o == Py_True ? "boolean `true`" : "boolean `false`", expected));
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) return python_error();
      if (v > INT32_MAX) return jc::fail(std::string(jc::kNumberTooLarge));
      if (v < INT32_MIN) return jc::fail(std::string(jc::kNumberTooSmall));
      return static_cast<std::int32_t>(v);
    }
    auto decimal = [&] {
      // Calling int's own repr skips any override in a subclass. It can still fail, for instance
      // on Python's digit limit, and then "?" stands in.
      PyRef s(PyLong_Type.tp_repr(o));
      const char* c = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
      if (!c) PyErr_Clear();
      return std::string(c ? c : "?");
    };
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(o);
      // 2**63 to 2**64-1 still fits unsigned and is reported as too large; from 2**64 on the
      // message names u128.
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
        return jc::fail(std::string(jc::kNumberTooLarge));
      PyErr_Clear();
      return jc::fail(jc::invalid_type(jc::describe_integer(decimal()) + " as u128", expected));
    }
    return jc::fail(jc::invalid_type(jc::describe_integer(decimal()) + " as i128", expected));
  }
  if (PyFloat_Check(o)) return jc::saturate_to_i32(PyFloat_AS_DOUBLE(o));
  auto v = to_value(o);
  if (!v) return std::unexpected(v.error());
  return jc::LenientI32::from_value(*v);
}

Conv<bool> bool_from_py(PyObject* o) {
  int t = PyObject_IsTrue(o);
  if (t < 0) return python_error();
  return t == 1;
}

Conv<std::string> text_from_py(PyObject* o) {
  if (!PyUnicode_Check(o)) return unexpected_type(o, "str");
  auto s = utf8_of(o);
  if (!s) return std::unexpected(s.error());
  // Copied, because the view points into memory owned by the Python str.
  return std::string(*s);
}

PyObject* Py<jc::LenientI32List>::to_py(const std::vector<std::int32_t>& v) {
  return list_to_py(v, [](std::int32_t i) { return PyLong_FromLong(i); });
}

}  // namespace jexpy
