// The document functions: a whole document between a .jex file and Python objects, and
// the listing of its external files.
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {

JEXPY_FASTCALL(parse_jex) {
  (void)self, (void)args, (void)nargs, (void)kwnames;
  PyErr_SetString(PyExc_NotImplementedError, "parse_jex");
  return nullptr;
}

JEXPY_FASTCALL(serialize_jex) {
  (void)self, (void)args, (void)nargs, (void)kwnames;
  PyErr_SetString(PyExc_NotImplementedError, "serialize_jex");
  return nullptr;
}

JEXPY_FASTCALL(list_external_files) {
  (void)self, (void)args, (void)nargs, (void)kwnames;
  PyErr_SetString(PyExc_NotImplementedError, "list_external_files");
  return nullptr;
}

}  // namespace jexpy
