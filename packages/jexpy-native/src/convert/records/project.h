// Python conversions of the project records: the charter, issues, the version graph and
// external files. The document root reads its `charter`, `issues` items, `versionGraph`
// and `files` values with the *_from_py functions and fills parse_jex's result with the
// set_*_entry functions.
//
// Contract: a *_from_py function takes a borrowed object and returns the record or the
// first failure (its text is what serialize_jex raises; a `raised` failure leaves the
// Python exception pending). A set_*_entry function inserts one key into `dict` and
// returns false with a Python exception set when Python could not build or insert an
// object; the key is then not set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/py_value.h"
#include "jex/model/project.h"

namespace jexpy {

using ExternalFiles = jex::TextMap<jex::ExternalFile>;

// A charter from a dict or Mapping (never None: the root treats None as no charter).
Conv<jex::JexCharter> charter_from_py(PyObject* value);
// Sets "charter" to the charter's dict (all ten keys, None for absent optionals).
bool set_charter_entry(PyObject* dict, const jex::JexCharter& charter);

// One issue from a dict or Mapping (an item of the root's `issues` list).
Conv<jex::JexIssue> issue_from_py(PyObject* value);
// Sets "issues" to a list of issue dicts, in order (an empty list for no issues).
bool set_issues_entry(PyObject* dict, const std::vector<jex::JexIssue>& issues);

// The value under `versionGraph`: None gives no graph; otherwise a dataclass instance,
// dict or Mapping.
Conv<std::optional<jex::VersionGraph>> version_graph_from_py(PyObject* value);
// Sets "versionGraph" to the graph's dict, or None without a graph.
bool set_version_graph_entry(PyObject* dict, const std::optional<jex::VersionGraph>& graph);

// One external file from a dict or Mapping (a value of the root's `files` map).
Conv<jex::ExternalFile> external_file_from_py(PyObject* value);
// The whole `files` value: None gives no files; otherwise a mapping from str keys to file
// dicts, kept in the mapping's order under its own keys.
Conv<std::optional<ExternalFiles>> files_from_py(PyObject* value);
// Sets "files" to a dict from each file's map key to its dict, or None without files.
bool set_files_entry(PyObject* dict, const std::optional<ExternalFiles>& files);
// A new dict for one locator: "kind", "path", and "originalPath" only when present.
PyObject* external_file_locator_to_py(const jex::ExternalFileLocator& locator);

}  // namespace jexpy
