// The extension module jexpy_native: multi-phase initialisation whose exec step adds the
// 17 functions in table order and lists them in __all__, then the three private row
// functions of the worker's commit, which __all__ does not list.
#include <cstdio>
#include <cstdlib>

#include "convert/py_ref.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

// The function is a template argument, so each one gets an entry point of its own with the plain
// signature CPython calls. No C++ exception may pass into the interpreter's C frames, and guarded
// stops it here.
template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return F(self, args, nargs, kwnames); });
}

template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* noargs_entry(PyObject* self, PyObject* unused) {
  return guarded([&] { return F(self, unused); });
}

// The stringised name becomes the Python name, so the C++ function and the Python function are
// always called the same. The cast goes through void (*)() because the fast-call signature differs
// from PyCFunction; the METH_FASTCALL | METH_KEYWORDS flags tell CPython which signature to call,
// and must stay in step with fast_entry.
#define FAST(name, doc)                                                                        \
  {                                                                                            \
#name, reinterpret_cast < PyCFunction>(reinterpret_cast <void (*)()>(&fast_entry <name>)), \
        METH_FASTCALL | METH_KEYWORDS, doc                                                     \
  }
// The worker's row-level commit calls these; they are the module's own, outside the public
// table and __all__, under names that begin with an underscore.
#define PRIVATE_FAST(name, doc)                                                                \
  {                                                                                            \
    "_" #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<name>)), \
        METH_FASTCALL | METH_KEYWORDS, doc                                                     \
  }
// No cast is needed here: noargs_entry already has the PyCFunction signature, and CPython passes a
// null second argument under METH_NOARGS.
#define NOARGS(name, doc) \
  { #name, &noargs_entry < name>, METH_NOARGS, doc }

// The order of the entries is the order of names in __all__. Each text opens with a signature
// closed by "--" and a blank line, which CPython splits off as __text_signature__; what follows is
// the docstring. The signature is only text, so a change to a ParamSpec must be repeated here by
// hand.
PyMethodDef kFunctions[] = {
    FAST(normalize_host_path, "normalize_host_path(path)\n--\n\n"),
    FAST(normalize_path_segments, "normalize_path_segments(path)\n--\n\n"),
    FAST(get_owning_jex_directory, "get_owning_jex_directory(path)\n--\n\n"),
    FAST(resolve_locator_path, "resolve_locator_path(kind, path, owning_jex_path=None)\n--\n\n"),
    FAST(resolve_locator,
         "resolve_locator(kind, path, original_path=None, owning_jex_path=None, "
         "check_exists=False)\n--\n\n"),
    FAST(parse_jex,
         "parse_jex(path)\n--\n\nParse a `.jex` file path into a Python dict (ExportedDataState)."),
    FAST(serialize_jex,
         "serialize_jex(data, output_path)\n--\n\nSerialize a Python dict (ExportedDataState) "
         "directly to a `.jex` output path."),
    FAST(list_external_files,
         "list_external_files(path)\n--\n\nList metadata for all external files without loading "
         "data blobs."),
    FAST(stream_external_file_revision_to_path,
         "stream_external_file_revision_to_path(path, revision_id, output_path)\n--\n\n"),
    FAST(stream_checkpoint_data_to_path,
         "stream_checkpoint_data_to_path(path, checkpoint_id, output_path)\n--\n\n"),
    FAST(stream_delta_changeset_to_path,
         "stream_delta_changeset_to_path(path, delta_id, output_path)\n--\n\n"),
    NOARGS(get_schema_version,
           "get_schema_version()\n--\n\nReturns the current JEX schema version as a semver "
           "string (e.g. \"3.0.0\")."),
    NOARGS(get_schema_version_int,
           "get_schema_version_int()\n--\n\nReturns the raw integer schema version (e.g. "
           "3000000)."),
    NOARGS(get_jex_schema_sql,
           "get_jex_schema_sql()\n--\n\nReturns the canonical `jex.sql` schema string."),
    NOARGS(get_version_control_schema_sql,
           "get_version_control_schema_sql()\n--\n\nReturns the `version_control.sql` schema "
           "string."),
    NOARGS(get_search_schema_sql,
           "get_search_schema_sql()\n--\n\nReturns the `search.sql` schema string."),
    NOARGS(get_migrations,
           "get_migrations()\n--\n\nReturns all migrations as a list of `(from_version, "
           "to_version, sql)` tuples."),
    {nullptr, nullptr, 0, nullptr},
};

// Same layout as kFunctions, but added with listed = false. PRIVATE_FAST puts the underscore into
// the Python name only; the C++ functions are declared without it.
PyMethodDef kPrivateFunctions[] = {
    PRIVATE_FAST(
        merge_element_rows,
        "_merge_element_rows(base, patch, element_ids=None, gzip=True, check=True)\n--\n\nThe "
        "base document bytes with the patch's elements merged in row by row (read whole before "
        "they are returned when check is true; check \"patch\" reads the patch instead, for a "
        "caller that reads the base with _check_document_image; check \"changed\" only what "
        "the merge wrote), or None when the documents "
        "are not for that merge."),
    PRIVATE_FAST(
        merge_element_rows_to_path,
        "_merge_element_rows_to_path(base, patch, output, element_ids=None, check=True)\n--\n\n"
        "_merge_element_rows from the document file at base to a gzip document file at output "
        "(replaced whole), neither held in memory: True when merged, None when the documents "
        "are not for that merge."),
    PRIVATE_FAST(
        changed_element_ids,
        "_changed_element_ids(before, after)\n--\n\nIds of the elements whose rows differ, or "
        "None when anything else differs."),
    PRIVATE_FAST(
        check_document_image,
        "_check_document_image(data)\n--\n\nTrue when the document bytes read whole, False when "
        "they are not for the row merge; a failed read raises."),
    {nullptr, nullptr, 0, nullptr},
};

// Creates one function object, bound to the module as its self and carrying the module's name as
// __module__. The object keeps the pointer to def instead of copying the entry, so the tables must
// have static storage. Returns 0, or -1 with an exception set.
int add_function(PyObject* module, PyMethodDef* def, bool listed) {
  PyRef name(PyModule_GetNameObject(module));
  if (!name) return -1;
  PyRef function(PyCFunction_NewEx(def, module, name.get()));
  if (!function) return -1;
  // The name is read back from the function object, which gives one string object to use both for
  // __all__ and as the attribute name.
  PyRef function_name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!function_name) return -1;
  if (!listed) return PyObject_SetAttr(module, function_name.get(), function.get());
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is expected, and happens for the first listed function; any other
    // error is passed on. The AttributeError must be cleared before more calls are made into the
    // interpreter.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  if (PyList_Append(all.get(), function_name.get()) < 0) return -1;
  return PyObject_SetAttr(module, function_name.get(), function.get());
}

// Run by the import machinery after it has created the module object. A return of -1 makes the
// import fail with the exception that is set.
int jexpy_native_exec(PyObject* module) {
  try {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "jexpy_native: exec step expects a module");
      return -1;
    }
    // The entry with a null name ends the table; without it the loop would run past the array.
    for (PyMethodDef* def = kFunctions; def->ml_name; ++def)
      if (add_function(module, def, true) < 0) return -1;
    for (PyMethodDef* def = kPrivateFunctions; def->ml_name; ++def)
      if (add_function(module, def, false) < 0) return -1;
    return 0;
  } catch (...) {
    // The interpreter calls this step directly, not through guarded, so an exception caught here
    // ends the process instead of becoming a Python error.
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

// The zero slot ends the list, as the null entry does for the method tables.
PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&jexpy_native_exec)},
                             {0, nullptr}};

// The state size of 0 means no per-module state, and multi-phase initialisation requires it not to
// be negative. The method table is left null because the exec step adds the functions itself,
// which is how __all__ gets filled.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "jexpy_native",
                       "Native jex file format operations.",
                       0,
                       nullptr,
                       kSlots,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace jexpy

// The import system finds this symbol by the module's name, so the part after PyInit_ must stay
// jexpy_native. It only hands over the definition; the functions are added later, in the exec
// step.
PyMODINIT_FUNC PyInit_jexpy_native() {
  return PyModuleDef_Init(&jexpy::kModule);
}
