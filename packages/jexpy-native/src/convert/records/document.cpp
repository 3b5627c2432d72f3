// The document root's description and the kinds of its members that other parts of the
// model read and build: the charter, issues, version graph and external files go through
// their own readers and writers, elements through the element union.
#include "convert/records/document.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "convert/py_kinds.h"
#include "convert/py_record.h"
#include "convert/records/document_records.h"
#include "convert/records/elements.h"
#include "convert/records/project.h"

namespace jexpy::document {

namespace {

// The value that `set` stores under `key`, as a new reference: the owners of these members
// expose writers that set one key of the dict being built.
template <class T>
PyObject* built_by(bool (*set)(PyObject*, const T&), const char* key, const T& value) {
  PyRef scratch(PyDict_New());
  if (!scratch || !set(scratch.get(), value)) return nullptr;
  PyObject* built = PyDict_GetItemString(scratch.get(), key);  // borrowed
  if (!built) {
    PyErr_Format(PyExc_SystemError, "writer of '%s' set no value", key);
    return nullptr;
  }
  Py_INCREF(built);
  return built;
}

// A map with text keys read from a record-shaped object (dataclass instance, dict or other
// Mapping): every key is data and must be a str; a repeated key keeps its last value.
template <class K>
struct TextKeyMap {
  using type = jex::TextMap<typename K::type>;
  static constexpr std::string_view expected = "a map";
  static Conv<type> from_py(PyObject* o) {
    type out;
    auto walked =
        for_each_pair(o, DataclassOrder::First, [&](PyObject* k, PyObject* v) -> Conv<void> {
          if (!PyUnicode_Check(k)) return unexpected_type(k, "str");
          auto key = utf8_of(k);
          if (!key) return std::unexpected(key.error());
          auto value = Py<K>::from_py(v);
          if (!value) return std::unexpected(value.error());
          out.set(std::string(*key), std::move(*value));
          return {};
        });
    if (!walked) return std::unexpected(walked.error());
    if (!*walked) return unexpected_type(o, "Mapping");
    return out;
  }
  static PyObject* to_py(const type& map) {
    return text_map_to_py(map, [](const auto& value) { return Py<K>::to_py(value); });
  }
};

struct CharterKind {
  using type = jex::JexCharter;
  static Conv<type> from_py(PyObject* o) { return charter_from_py(o); }
  static PyObject* to_py(const type& c) { return built_by(&set_charter_entry, "charter", c); }
};

struct IssuesKind {
  using type = std::vector<jex::JexIssue>;
  static Conv<type> from_py(PyObject* o) {
    return list_from_py<jex::JexIssue>(o, [](PyObject* item) { return issue_from_py(item); });
  }
  static PyObject* to_py(const type& issues) {
    return built_by(&set_issues_entry, "issues", issues);
  }
};

// None gives no graph (the reader's own test).
struct VersionGraphKind {
  using type = std::optional<jex::VersionGraph>;
  static Conv<type> from_py(PyObject* o) { return version_graph_from_py(o); }
  static PyObject* to_py(const type& g) {
    return built_by(&set_version_graph_entry, "versionGraph", g);
  }
};

struct ExternalFileKind {
  using type = jex::ExternalFile;
  static Conv<type> from_py(PyObject* o) { return external_file_from_py(o); }
};

// The files map: None gives no files; its keys are data like the dictionary's and are not
// compared with the files' own ids.
struct FilesKind {
  using type = std::optional<ExternalFiles>;
  static Conv<type> from_py(PyObject* o) {
    if (o == Py_None) return type{};
    auto files = TextKeyMap<ExternalFileKind>::from_py(o);
    if (!files) return std::unexpected(files.error());
    return type(std::move(*files));
  }
  static PyObject* to_py(const type& files) { return built_by(&set_files_entry, "files", files); }
};

}  // namespace

}  // namespace jexpy::document

namespace jex::convert {

template <>
struct Record<jex::ExportedDataState> {
  using R = jex::ExportedDataState;
  using Doc = jexpy::document::TextKeyMap<Text>;
  using FileBytes = jexpy::document::TextKeyMap<ByteString>;
  static constexpr std::string_view name = "ExportedDataState";
  // `issues`, `versionGraph` and `files` keep their empty initial values when the key is
  // missing; the last two read None as absent themselves.
  static constexpr auto fields = std::make_tuple(
      field<&R::id, Opt<Text>>("id"), field<&R::version, Text>("version"),
      field<&R::source, Text>("source"), field<&R::type, Text>("type"),
      field<&R::dictionary, Opt<Doc>>("dictionary"),
      omit_when_absent<&R::thumbnail, Opt<ByteString>>("thumbnail"),
      omit_when_absent<&R::charter, Opt<jexpy::document::CharterKind>>("charter"),
      defaulted<&R::issues, jexpy::document::IssuesKind>("issues"),
      field<&R::elements, ListOf<jexpy::elements::ElementKind>>("elements"),
      field<&R::blocks, ListOf<Rec<jex::JexBlock>>>("blocks"),
      field<&R::block_instances, ListOf<Rec<jex::JexBlockInstance>>>("blockInstances"),
      field<&R::block_collections, ListOf<Rec<jex::JexBlockCollection>>>("blockCollections"),
      field<&R::groups, ListOf<Rec<jex::JexGroup>>>("groups"),
      field<&R::regions, ListOf<Rec<jex::JexRegion>>>("regions"),
      field<&R::layers, ListOf<Rec<jex::JexLayer>>>("layers"),
      field<&R::local_state, Opt<Rec<jex::JexLocalState>>>("localState"),
      field<&R::global_state, Opt<Rec<jex::JexGlobalState>>>("globalState"),
      defaulted<&R::version_graph, jexpy::document::VersionGraphKind>("versionGraph"),
      defaulted<&R::files, jexpy::document::FilesKind>("files"),
      omit_when_absent<&R::files_data, Opt<FileBytes>>("filesData"));
};

}  // namespace jex::convert

namespace jexpy {

Conv<jex::ExportedDataState> read_document_root(PyObject* data) {
  return read_record_py<jex::ExportedDataState>(data);
}

PyObject* build_document_root_dict(const jex::ExportedDataState& document) {
  return build_dict(document);
}

}  // namespace jexpy
