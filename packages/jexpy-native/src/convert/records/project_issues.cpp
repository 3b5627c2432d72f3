// Issues and their messages: read from a dict or Mapping, built with the issue's optional
// keys left out when absent and the message's written as None.
#include "convert/records/project.h"
#include "convert/records/project_records.h"

namespace jexpy {

Conv<jex::JexIssue> issue_from_py(PyObject* value) {
  return Py<project::MappingRec<jex::JexIssue>>::from_py(value);
}

bool set_issues_entry(PyObject* dict, const std::vector<jex::JexIssue>& issues) {
  PyRef list(list_to_py(issues, [](const jex::JexIssue& issue) { return build_dict(issue); }));
  return list && PyDict_SetItemString(dict, "issues", list.get()) == 0;
}

}  // namespace jexpy
