/*
 * Tests and converts single Python values through the C API, matching exact types so that no
 * method of a subclass can run. copies_plainly descends into containers and only answers yes or
 * no, while the read functions convert one value and set `out` only on success. It shares
 * int_value with read_number, so both accept ints from -2^63 to 2^64-1.
 */
#include "convert/plain_reader.h"

namespace jexpy::plain {

namespace {

// An exact int within 64 bits, signed first (the copy's order); false otherwise, with no
// exception left pending for an int that is merely too large.
bool int_value(PyObject* o, long long& signed_value, unsigned long long& unsigned_value,
               bool& is_unsigned) {
  int overflow = 0;
  signed_value = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    is_unsigned = false;
    // -1 is both a valid result and the error mark, so only a pending exception tells them apart.
    return !(signed_value == -1 && PyErr_Occurred());
  }
  // An int below the signed range cannot fit the unsigned one either. Above it, 2^63 is still read
  // as unsigned, while 2^64 fails.
  if (overflow < 0) return false;
  unsigned_value = PyLong_AsUnsignedLongLong(o);
  if (unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  is_unsigned = true;
  return true;
}

}  // namespace

bool has_text_keys(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v))
    if (!PyUnicode_CheckExact(k)) return false;
  return true;
}

bool copies_plainly(PyObject* o) {
  if (o == Py_None || PyBool_Check(o) || PyFloat_CheckExact(o) || PyBytes_CheckExact(o))
    return true;
  if (PyLong_CheckExact(o)) {
    long long s = 0;
    unsigned long long u = 0;
    bool is_unsigned = false;
    return int_value(o, s, u, is_unsigned);
  }
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t n = 0;
    return PyUnicode_AsUTF8AndSize(o, &n) != nullptr;
  }
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    // Every level of nesting takes a guard, which also ends the descent into a list that contains
    // itself.
    RecursionGuard level;
    if (!level) return false;
    const bool list = PyList_CheckExact(o);
    const Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!copies_plainly(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i))) return false;
    return true;
  }
  if (PyDict_CheckExact(o)) {
    RecursionGuard level;
    if (!level) return false;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v))
      if (!copies_plainly(k) || !copies_plainly(v)) return false;
    return true;
  }
  return false;
}

bool read_number(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  // bool is a subclass of int, so the exact check turns True and False away.
  if (!PyLong_CheckExact(o)) return false;
  long long s = 0;
  unsigned long long u = 0;
  bool is_unsigned = false;
  if (!int_value(o, s, u, is_unsigned)) return false;
  // Ints beyond 2^53 may be rounded here.
  out = is_unsigned ? static_cast<double>(u) : static_cast<double>(s);
  return true;
}

bool read_integer(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred()) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool read_text(PyObject* o, std::string& out) {
  if (!PyUnicode_CheckExact(o)) return false;
  Py_ssize_t n = 0;
  const char* c = PyUnicode_AsUTF8AndSize(o, &n);
  if (!c) return false;
  // Passing the length keeps text after an embedded NUL.
  out.assign(c, static_cast<std::size_t>(n));
  return true;
}

}  // namespace jexpy::plain
