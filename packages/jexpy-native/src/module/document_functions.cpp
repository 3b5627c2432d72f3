// The document functions: a whole document between a .jex file and Python objects, and
// the listing of its external files.
#include "convert/py_ref.h"
#include "convert/py_value.h"
#include "convert/records/document.h"
#include "jex/document.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

constexpr ParamSpec kParse{"parse_jex", {"path"}, 1, 1};
constexpr ParamSpec kSerialize{"serialize_jex", {"data", "output_path"}, 2, 2};
constexpr ParamSpec kList{"list_external_files", {"path"}, 1, 1};

// Pauses the cyclic garbage collector for the guard's life and restores the state it had,
// on every way out. Building a large result tree would otherwise trigger collections that
// walk the growing, entirely reachable tree again and again; the caller's next collection
// sees the new objects once.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

bool set_item(PyObject* dict, const char* key, PyObject* owned) {
  PyRef value(owned);
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyObject* optional_int(const auto& v) {
  if (!v) Py_RETURN_NONE;
  return PyLong_FromLongLong(static_cast<long long>(*v));
}

PyObject* meta_to_py(const jex::ExternalFileMeta& m) {
  PyRef dict(PyDict_New());
  auto text = [](const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  };
  if (!dict || !set_item(dict.get(), "id", text(m.id)) ||
      !set_item(dict.get(), "activeRevisionId",
                m.active_revision_id ? text(*m.active_revision_id) : Py_NewRef(Py_None)) ||
      !set_item(dict.get(), "mimeType", text(m.mime_type)) ||
      !set_item(dict.get(), "created", PyLong_FromLongLong(m.created)) ||
      !set_item(dict.get(), "lastRetrieved", optional_int(m.last_retrieved)) ||
      !set_item(dict.get(), "version", optional_int(m.version)))
    return nullptr;
  return dict.release();
}

}  // namespace

JEXPY_FASTCALL(parse_jex) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kParse, args, nargs, kwnames, a)) return nullptr;
  auto path = path_arg(kParse, 0, a[0]);
  if (!path) return nullptr;
  auto document = jex::read_document_file(*path);
  if (!document) return raise_jex_error(document.error());
  CollectorPause pause;
  return build_document_root_dict(*document);
}

JEXPY_FASTCALL(serialize_jex) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kSerialize, args, nargs, kwnames, a)) return nullptr;
  auto output = path_arg(kSerialize, 1, a[1]);
  if (!output) return nullptr;
  // Nothing is created on disk before the whole tree has converted.
  auto document = read_document_root(a[0]);
  if (!document) return raise_jex_error(document.error(), ErrorText::conversion);
  if (auto written = jex::write_document_file(*document, *output); !written)
    return raise_jex_error(written.error());
  Py_RETURN_NONE;
}

JEXPY_FASTCALL(list_external_files) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kList, args, nargs, kwnames, a)) return nullptr;
  auto path = path_arg(kList, 0, a[0]);
  if (!path) return nullptr;
  auto metas = jex::list_external_files(*path);
  if (!metas) return raise_jex_error(metas.error());
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& m : *metas) {
    PyRef item(meta_to_py(m));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace jexpy
