// _jexpy_testing: a test-only extension module that runs single record conversions
// (from_py in either reading mode, and to_py) so pytest can check them one by one.
#include <stdexcept>

#include "jex/convert/errors.h"
#include "module/call.h"
#include "registry.h"

namespace jexpy::testing {

// Holds the list of test conversions and the Python functions that run them. The list is a static
// inside a function, so it is built on first use and the Register objects of other source files
// can add to it during static initialisation, whatever their order. From Python, from_value and
// from_py look an entry up by name and call its function for that reading mode; to_value and
// format_float need no entry and show single steps of the conversion.
std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

namespace {

// Scans in registration order and takes the first match. A null return leaves a Python error set:
// the one from PyUnicode_AsUTF8 for a name that is no str, or the KeyError. The pointer refers
// into the vector and would dangle if an entry were added while it is in use.
const Entry* find_entry(PyObject* name) {
  const char* n = PyUnicode_AsUTF8(name);
  if (!n) return nullptr;
  for (const auto& e : registry())
    if (e.name == n) return &e;
  PyErr_Format(PyExc_KeyError, "no test conversion named %s", n);
  return nullptr;
}

PyObject* from_value(PyObject*, PyObject* const* args, Py_ssize_t n) {
  // METH_FASTCALL passes a bare array and a count, so the count must be checked before args[0] and
  // args[1] are read. PyErr_Format returns null, which serves as the failed result.
  if (n != 2) return PyErr_Format(PyExc_TypeError, "from_value(name, value)");
  const Entry* e = find_entry(args[0]);
  return e ? e->from_value(args[1]) : nullptr;
}

PyObject* from_py(PyObject*, PyObject* const* args, Py_ssize_t n) {
  if (n != 2) return PyErr_Format(PyExc_TypeError, "from_py(name, value)");
  const Entry* e = find_entry(args[0]);
  return e ? e->from_py(args[1]) : nullptr;
}

PyObject* names(PyObject*, PyObject*) {
  PyRef list(PyList_New(0));
  for (const auto& e : registry()) {
    PyRef s(PyUnicode_FromString(e.name.c_str()));
    if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
  }
  return list.release();
}

// The element value of a Python object as nested tuples: ("u8", 5), ("list", [...]),
// ("map", [(k, v), ...]), so tests can see integer width classes.
PyObject* tagged(const jex::Value& v) {
  using T = jex::Value::Type;
  // Indexed by the number of Value::Type, so the order must be that of the enum: a type inserted
  // there without a name here would shift the tags after it.
  static const char* names[] = {"null", "bool", "u8",  "u16",  "u32",   "u64",  "i8", "i16",
                                "i32",  "i64",  "f64", "text", "bytes", "list", "map"};
  const char* tag = names[static_cast<int>(v.type())];
  PyRef payload;
  if (v.type() == T::List) {
    payload = PyRef(PyList_New(0));
    for (const auto& item : v.as_list()) {
      PyRef t(tagged(item));
      if (!t || PyList_Append(payload.get(), t.get()) < 0) return nullptr;
    }
  } else if (v.type() == T::Map) {
    payload = PyRef(PyList_New(0));
    for (const auto& e : v.as_map()) {
      // N hands both new references to the tuple, and a null from either nested call makes
      // Py_BuildValue return null, so the check of pair covers all three.
      PyRef pair(Py_BuildValue("(NN)", tagged(e.key), tagged(e.value)));
      if (!pair || PyList_Append(payload.get(), pair.get()) < 0) return nullptr;
    }
  } else {
    payload = PyRef(value_to_py(v));
  }
  if (!payload) return nullptr;
  return Py_BuildValue("(sO)", tag, payload.get());
}

PyObject* py_to_value(PyObject*, PyObject* o) {
  auto v = to_value(o);
  if (!v) return raise_jex_error(v.error(), ErrorText::conversion);
  return tagged(*v);
}

PyObject* format_float(PyObject*, PyObject* o) {
  double d = PyFloat_AsDouble(o);
  // -1.0 is also a valid result, so only a pending error tells a failure apart.
  if (d == -1.0 && PyErr_Occurred()) return nullptr;
  return PyUnicode_FromString(jex::convert::format_float(d).c_str());
}

// Runs a body that faults the way an internal error would, through the module's guard.
PyObject* internal_fault(PyObject*, PyObject*) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  return guarded([]() -> PyObject* { throw std::runtime_error("index out of range"); });
}

// The flag tells Python the real signature of a function cast here, so flag and signature must
// change together. The null row ends the table.
PyMethodDef kMethods[] = {
    {"internal_fault", internal_fault, METH_NOARGS, "Fault inside a guarded body."},
    {"from_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_value)),
     METH_FASTCALL, "Read a registered kind from the element value of a Python object."},
    {"from_py", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_py)), METH_FASTCALL,
     "Read a registered kind directly from a Python object."},
    {"names", names, METH_NOARGS, "The registered names."},
    {"to_value", py_to_value, METH_O, "The element value of a Python object, tagged."},
    {"format_float", format_float, METH_O, "The float phrase of error texts."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef_Slot kSlots[] = {{0, nullptr}};
PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "_jexpy_testing",
                       nullptr,
                       0,
                       kMethods,
                       kSlots,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace jexpy::testing

PyMODINIT_FUNC PyInit__jexpy_testing() {
  // Returning the definition asks for multi-phase initialisation, in which Python creates the
  // module itself. The registry is filled before this call, while the static objects of the
  // library are constructed.
  return PyModuleDef_Init(&jexpy::testing::kModule);
}
