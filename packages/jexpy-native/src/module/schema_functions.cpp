// The schema functions: the version this build writes, its schema texts and the registry
// of migration scripts, exactly as the storage engine applies them.
#include <string_view>

#include "convert/py_ref.h"
#include "jex/schema.h"
#include "module/functions.h"

namespace jexpy {
namespace {

// Turns the schema version, the schema texts and the migration steps supplied by jex into new
// Python objects, for functions that take no arguments. The helper passes the length along, so a
// string_view needs no terminating null; it returns null with a Python error set when the text is
// not valid UTF-8.
PyObject* text(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace

JEXPY_NOARGS(get_schema_version) {
  (void)self;
  (void)unused;
  return text(jex::schema_version_text());
}

JEXPY_NOARGS(get_schema_version_int) {
  (void)self;
  (void)unused;
  return PyLong_FromLongLong(jex::kCurrentSchemaVersion);
}

JEXPY_NOARGS(get_jex_schema_sql) {
  (void)self;
  (void)unused;
  return text(jex::jex_schema_sql());
}

JEXPY_NOARGS(get_version_control_schema_sql) {
  (void)self;
  (void)unused;
  return text(jex::version_control_schema_sql());
}

JEXPY_NOARGS(get_search_schema_sql) {
  (void)self;
  (void)unused;
  return text(jex::search_schema_sql());
}

JEXPY_NOARGS(get_migrations) {
  (void)self;
  (void)unused;
  auto registry = jex::migration_registry();
  PyRef list(PyList_New(static_cast<Py_ssize_t>(registry.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& step : registry) {
    // N gives the new string to the tuple, and a null from text() makes the whole build fail, so
    // one check is enough.
    PyObject* t = Py_BuildValue("(LLN)", static_cast<long long>(step.from_version),
                                static_cast<long long>(step.to_version), text(step.script));
    if (!t) return nullptr;
    // The list takes over t. If a later step fails, PyRef drops the list while its unfilled slots
    // are still null.
    PyList_SET_ITEM(list.get(), i++, t);
  }
  return list.release();
}

}  // namespace jexpy
