// _jexpy_testing: a test-only extension module that runs single record conversions
// (from_py in either reading mode, and to_py) so pytest can check them one by one.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef_Slot kSlots[] = {{0, nullptr}};
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_jexpy_testing", nullptr, 0, nullptr, kSlots,
                       nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__jexpy_testing() { return PyModuleDef_Init(&kModule); }
