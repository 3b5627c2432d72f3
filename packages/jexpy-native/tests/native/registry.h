// Registry of the conversions the test-only module exposes to pytest. Each entry runs
// one kind (usually a record) in both reading modes and builds its Python value back.
//
//   JEXPY_TEST_RECORD(jex::JexPoint, "JexPoint");          // a described record
//   JEXPY_TEST_KIND(ElementKind, "JexElementEnum");         // any kind with Py<> support
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "convert/py_record.h"
#include "convert/py_value.h"

namespace jexpy::testing {

struct Entry {
  std::string name;
  PyObject* (*from_value)(PyObject*);  // copy into an element value, read, build
  PyObject* (*from_py)(PyObject*);     // read directly, build
};

std::vector<Entry>& registry();

template <class K>
PyObject* run_from_value(PyObject* o) {
  auto v = to_value(o);
  if (!v) return raise_jex_error(v.error(), ErrorText::conversion);
  auto r = K::from_value(*v);
  if (!r) return raise_jex_error(r.error(), ErrorText::conversion);
  return Py<K>::to_py(*r);
}

template <class K>
PyObject* run_from_py(PyObject* o) {
  auto r = Py<K>::from_py(o);
  if (!r) return raise_jex_error(r.error(), ErrorText::conversion);
  return Py<K>::to_py(*r);
}

template <class K>
struct Register {
  explicit Register(const char* name) {
    registry().push_back({name, &run_from_value<K>, &run_from_py<K>});
  }
};

}  // namespace jexpy::testing

#define JEXPY_TEST_CAT2(a, b) a##b
#define JEXPY_TEST_CAT(a, b) JEXPY_TEST_CAT2(a, b)
#define JEXPY_TEST_KIND(Kind, Name)                                                   \
  static ::jexpy::testing::Register<Kind> JEXPY_TEST_CAT(jexpy_test_reg_, __LINE__) { \
    Name                                                                              \
  }
#define JEXPY_TEST_RECORD(Type, Name) JEXPY_TEST_KIND(::jex::convert::Rec<Type>, Name)
