// External files, their revisions and locators: read from a dict or Mapping, built with
// every optional key present (None when absent) except a revision's "locator" and a
// locator's "originalPath", which are left out when absent.
#include "convert/records/project.h"
#include "convert/records/project_records.h"

namespace jexpy {

using FilesKind = project::TextMapOf<project::MappingRec<jex::ExternalFile>>;

Conv<jex::ExternalFile> external_file_from_py(PyObject* value) {
  return Py<project::MappingRec<jex::ExternalFile>>::from_py(value);
}

Conv<std::optional<ExternalFiles>> files_from_py(PyObject* value) {
  return Py<jc::Opt<FilesKind>>::from_py(value);
}

bool set_files_entry(PyObject* dict, const std::optional<ExternalFiles>& files) {
  PyRef built(Py<jc::Opt<FilesKind>>::to_py(files));
  return built && PyDict_SetItemString(dict, "files", built.get()) == 0;
}

PyObject* external_file_locator_to_py(const jex::ExternalFileLocator& locator) {
  return build_dict(locator);
}

}  // namespace jexpy
