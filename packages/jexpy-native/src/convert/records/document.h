// The whole document tree across the Python boundary: serialize_jex reads its `data`
// argument with read_document_root before any file is made, and parse_jex returns the
// dict that build_document_root_dict makes from the document the reader filled.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "convert/py_value.h"
#include "jex/model/document.h"

namespace jexpy {

// Reads a whole document from a dataclass instance, a dict or another Mapping (borrowed;
// the interpreter lock held). Keys are matched exactly and each value is read as its key is
// met, so a bad value is reported before a missing member. Gives the complete document or
// the first failure: its text is what serialize_jex raises as ValueError; a `raised`
// failure leaves the pending Python exception to propagate (raise_jex_error handles both).
Conv<jex::ExportedDataState> read_document_root(PyObject* data);

// Builds the document's dict with its keys in the fixed order: id, version, source, type,
// dictionary, thumbnail, charter, issues, elements, blocks, blockInstances,
// blockCollections, groups, regions, layers, localState, globalState, versionGraph, files,
// filesData. `thumbnail`, `charter` and `filesData` are left out when absent, every other
// absent member is None. Returns a new reference, or nullptr with a Python exception set;
// nothing partly built survives a failure.
PyObject* build_document_root_dict(const jex::ExportedDataState& document);

}  // namespace jexpy
