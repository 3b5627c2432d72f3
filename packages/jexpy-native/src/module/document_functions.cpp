// The document functions: a whole document between a .jex file and Python objects, and
// the listing of its external files.
#include "convert/py_ref.h"
#include "convert/py_value.h"
#include "convert/records/document.h"
#include "jex/reader/document_reader.h"
#include "jex/reader/external_files.h"
#include "jex/storage/locators.h"
#include "jex/storage/session.h"
#include "jex/storage/writer.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

constexpr ParamSpec kParse{"parse_jex", {"path"}, 1, 1};
constexpr ParamSpec kSerialize{"serialize_jex", {"data", "output_path"}, 2, 2};
constexpr ParamSpec kList{"list_external_files", {"path"}, 1, 1};

// Holds a read transaction on a read session's connection for the guard's life.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : db_(db) {
    open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool open_ = false;
};

// The read session's connection, after the mode check.
jex::Result<sqlite3*> read_connection(const jex::JexSession& session) {
  if (auto mode = jex::ensure_session_mode(session, jex::JexSessionMode::Read); !mode)
    return std::unexpected(mode.error());
  return jex::session_connection(session);
}

jex::Result<jex::ExportedDataState> read_whole_document(const std::string& path) {
  auto session = jex::open_for_read(path);
  if (!session) return std::unexpected(session.error());
  auto db = read_connection(*session);
  if (!db) return std::unexpected(db.error());
  // One read transaction for the whole read: SQLite then takes its locks once instead of
  // around every one of the reader's statements. The copy is query-only; nothing to commit.
  ReadTransaction transaction(*db);
  auto document = jex::read_document(*db);
  if (!document) return std::unexpected(document.error());
  auto files = jex::read_external_files(*db);
  if (!files) return std::unexpected(files.error());
  document->files.reset();
  if (!files->empty()) {
    if (auto r = jex::read_external_file_locators(*db, *files); !r) return std::unexpected(r.error());
    document->files = std::move(*files);
  }
  return document;
}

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
  auto path = str_arg(kParse, 0, a[0]);
  if (!path) return nullptr;
  auto document = read_whole_document(*path);
  if (!document) return raise_jex_error(document.error());
  return build_document_root_dict(*document);
}

JEXPY_FASTCALL(serialize_jex) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kSerialize, args, nargs, kwnames, a)) return nullptr;
  auto output = str_arg(kSerialize, 1, a[1]);
  if (!output) return nullptr;
  // Nothing is created on disk before the whole tree has converted.
  auto document = read_document_root(a[0]);
  if (!document) return raise_failure(document.error());
  auto session = jex::create_export_session();
  if (!session) return raise_jex_error(session.error());
  if (auto mode = jex::ensure_session_mode(*session, jex::JexSessionMode::Export); !mode)
    return raise_jex_error(mode.error());
  auto db = jex::session_connection(*session);
  if (!db) return raise_jex_error(db.error());
  if (auto written = jex::write_document(*db, *document, session->chunk_size()); !written)
    return raise_jex_error(written.error());
  if (auto done = jex::finish_export(std::move(*session), *output); !done)
    return raise_jex_error(done.error());
  Py_RETURN_NONE;
}

JEXPY_FASTCALL(list_external_files) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kList, args, nargs, kwnames, a)) return nullptr;
  auto path = str_arg(kList, 0, a[0]);
  if (!path) return nullptr;
  auto session = jex::open_for_read(*path);
  if (!session) return raise_jex_error(session.error());
  auto db = read_connection(*session);
  if (!db) return raise_jex_error(db.error());
  auto metas = jex::list_external_file_metas(*db);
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
