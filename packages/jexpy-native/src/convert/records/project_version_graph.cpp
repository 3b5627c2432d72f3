// The version graph: read from a dataclass instance, dict or Mapping (None: no graph),
// built as a dict whose every key is present.
#include "convert/records/project.h"
#include "convert/records/project_records.h"

namespace jexpy {

Conv<std::optional<jex::VersionGraph>> version_graph_from_py(PyObject* value) {
  if (value == Py_None) return std::optional<jex::VersionGraph>{};
  auto graph = read_record_py<jex::VersionGraph>(value);
  if (!graph) return std::unexpected(graph.error());
  return std::optional<jex::VersionGraph>(std::move(*graph));
}

bool set_version_graph_entry(PyObject* dict, const std::optional<jex::VersionGraph>& graph) {
  PyRef built(graph ? build_dict(*graph) : Py_NewRef(Py_None));
  return built && PyDict_SetItemString(dict, "versionGraph", built.get()) == 0;
}

}  // namespace jexpy
