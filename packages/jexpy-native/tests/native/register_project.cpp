// The project records (charter, issues, anchors, version graph, external files) for the
// test module. The top-level records go through the entry points the document root calls
// (reader, then the setter that inserts the built value into a result dict); the records
// inside them are registered on their own. All of them are read directly only.
#include "convert/records/project.h"
#include "convert/records/project_records.h"
#include "registry.h"

namespace project_test {

namespace jc = jex::convert;
using jexpy::Conv;
using jexpy::PyRef;

// A kind read directly only: reading from an element value is no path of these records.
template <class K>
struct DirectOnly {
  using type = typename K::type;
  static constexpr std::string_view expected = K::expected;
  static Conv<type> from_py(PyObject* o) { return jexpy::Py<K>::from_py(o); }
  static Conv<type> from_value(const jex::Value&) { return jc::fail("read directly only"); }
  static PyObject* to_py(const type& v) { return jexpy::Py<K>::to_py(v); }
};

// The value a setter inserted under `key` of a fresh dict.
template <class Set>
PyObject* built_entry(const char* key, Set&& set) {
  PyRef dict(PyDict_New());
  if (!dict || !set(dict.get())) return nullptr;
  PyObject* v = PyDict_GetItemString(dict.get(), key);
  if (!v) return PyErr_Format(PyExc_KeyError, "%s was not set", key);
  return Py_NewRef(v);
}

template <class T, auto FromPy>
struct ThroughEntry {
  using type = T;
  static constexpr std::string_view expected = "";
  static Conv<T> from_py(PyObject* o) { return FromPy(o); }
  static Conv<T> from_value(const jex::Value&) { return jc::fail("read directly only"); }
};

struct Charter : ThroughEntry<jex::JexCharter, jexpy::charter_from_py> {
  static PyObject* to_py(const jex::JexCharter& c) {
    return built_entry("charter", [&](PyObject* d) { return jexpy::set_charter_entry(d, c); });
  }
};

struct Issue : ThroughEntry<jex::JexIssue, jexpy::issue_from_py> {
  static PyObject* to_py(const jex::JexIssue& issue) {
    PyRef list(built_entry("issues", [&](PyObject* d) {
      return jexpy::set_issues_entry(d, std::vector<jex::JexIssue>{issue});
    }));
    if (!list) return nullptr;
    return Py_NewRef(PyList_GET_ITEM(list.get(), 0));
  }
};

struct Graph : ThroughEntry<std::optional<jex::VersionGraph>, jexpy::version_graph_from_py> {
  static PyObject* to_py(const std::optional<jex::VersionGraph>& g) {
    return built_entry("versionGraph",
                       [&](PyObject* d) { return jexpy::set_version_graph_entry(d, g); });
  }
};

struct Files : ThroughEntry<std::optional<jexpy::ExternalFiles>, jexpy::files_from_py> {
  static PyObject* to_py(const std::optional<jexpy::ExternalFiles>& f) {
    return built_entry("files", [&](PyObject* d) { return jexpy::set_files_entry(d, f); });
  }
};

struct File : ThroughEntry<jex::ExternalFile, jexpy::external_file_from_py> {
  static PyObject* to_py(const jex::ExternalFile& f) { return jexpy::build_dict(f); }
};

struct Locator : DirectOnly<jexpy::project::MappingRec<jex::ExternalFileLocator>> {
  static PyObject* to_py(const jex::ExternalFileLocator& l) {
    return jexpy::external_file_locator_to_py(l);
  }
};

template <class R>
using Direct = DirectOnly<jexpy::project::MappingRec<R>>;
template <class R>
using DirectAny = DirectOnly<jc::Rec<R>>;  // also a dataclass instance

JEXPY_TEST_KIND(Charter, "JexCharter");
JEXPY_TEST_KIND(Direct<jex::CharterRequirement>, "CharterRequirement");
JEXPY_TEST_KIND(Direct<jex::CharterConstraint>, "CharterConstraint");
JEXPY_TEST_KIND(Direct<jex::CharterDecision>, "CharterDecision");
JEXPY_TEST_KIND(Direct<jex::CharterStakeholder>, "CharterStakeholder");
JEXPY_TEST_KIND(Direct<jex::ActorRef>, "ActorRef");
JEXPY_TEST_KIND(Issue, "JexIssue");
JEXPY_TEST_KIND(Direct<jex::IssueMessage>, "IssueMessage");
JEXPY_TEST_KIND(jexpy::project::IssueAnchorKind, "JexIssueAnchor");
JEXPY_TEST_KIND(Graph, "VersionGraph");
JEXPY_TEST_KIND(DirectAny<jex::VersionGraphMetadata>, "VersionGraphMetadata");
JEXPY_TEST_KIND(DirectAny<jex::VersionChain>, "VersionChain");
JEXPY_TEST_KIND(DirectAny<jex::VersionMigration>, "VersionMigration");
JEXPY_TEST_KIND(DirectAny<jex::Checkpoint>, "Checkpoint");
JEXPY_TEST_KIND(DirectAny<jex::Delta>, "Delta");
JEXPY_TEST_KIND(Files, "ExternalFiles");
JEXPY_TEST_KIND(File, "ExternalFile");
JEXPY_TEST_KIND(Direct<jex::ExternalFileRevision>, "ExternalFileRevision");
JEXPY_TEST_KIND(Locator, "ExternalFileLocator");

}  // namespace project_test
