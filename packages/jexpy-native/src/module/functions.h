// The bodies of the module functions, one group per file. Each takes CPython's fast-call
// arguments (or none) and returns a new reference, or nullptr with an exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace jexpy {

#define JEXPY_FASTCALL(name) \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
#define JEXPY_NOARGS(name) PyObject* name(PyObject* self, PyObject* unused)

JEXPY_FASTCALL(normalize_host_path);
JEXPY_FASTCALL(normalize_path_segments);
JEXPY_FASTCALL(get_owning_jex_directory);
JEXPY_FASTCALL(resolve_locator_path);
JEXPY_FASTCALL(resolve_locator);
JEXPY_FASTCALL(parse_jex);
JEXPY_FASTCALL(serialize_jex);
JEXPY_FASTCALL(list_external_files);
JEXPY_FASTCALL(stream_external_file_revision_to_path);
JEXPY_FASTCALL(stream_checkpoint_data_to_path);
JEXPY_FASTCALL(stream_delta_changeset_to_path);
JEXPY_FASTCALL(merge_element_rows);
JEXPY_FASTCALL(merge_element_rows_to_path);
JEXPY_FASTCALL(changed_element_ids);
JEXPY_FASTCALL(check_document_image);
JEXPY_NOARGS(get_schema_version);
JEXPY_NOARGS(get_schema_version_int);
JEXPY_NOARGS(get_jex_schema_sql);
JEXPY_NOARGS(get_version_control_schema_sql);
JEXPY_NOARGS(get_search_schema_sql);
JEXPY_NOARGS(get_migrations);

}  // namespace jexpy
