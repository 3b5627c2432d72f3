// The charter and its items: read from a dict or Mapping, built as dicts in key order.
#include "convert/records/project.h"
#include "convert/records/project_records.h"

namespace jexpy {

Conv<jex::JexCharter> charter_from_py(PyObject* value) {
  return Py<project::MappingRec<jex::JexCharter>>::from_py(value);
}

bool set_charter_entry(PyObject* dict, const jex::JexCharter& charter) {
  PyRef built(build_dict(charter));
  return built && PyDict_SetItemString(dict, "charter", built.get()) == 0;
}

}  // namespace jexpy
