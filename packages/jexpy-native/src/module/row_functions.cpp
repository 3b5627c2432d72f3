// The row merge functions: element patches applied to document bytes row by row
// (jex/row_merge.h), for the worker's drawing updates and rebases.
#include <vector>

#include "convert/py_kinds.h"
#include "jex/row_merge.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

// Exposes the row merges of jex::rows to Python: one returns bytes, one writes a file, and two
// more functions list changed element ids and check an image. Each call goes the same way:
// match_args sorts the arguments into a five-slot array, the slots become C++ values, the jex call
// runs without the interpreter lock, and its result or error becomes a Python value. Slots are
// addressed by number, so the order of names in a spec must agree with the indices used in the
// functions.
constexpr ParamSpec kMerge{
    "_merge_element_rows", {"base", "patch", "element_ids", "gzip", "check"}, 5, 2};
constexpr ParamSpec kMergeToPath{
    "_merge_element_rows_to_path", {"base", "patch", "output", "element_ids", "check"}, 5, 3};
constexpr ParamSpec kChanged{"_changed_element_ids", {"before", "after"}, 2, 2};
constexpr ParamSpec kCheck{"_check_document_image", {"data"}, 1, 1};

// A bytes-like argument, held for the guard's life.
class BytesArg {
 public:
  BytesArg() = default;
  // A copy would release the same Py_buffer a second time in its destructor.
  BytesArg(const BytesArg&) = delete;
  BytesArg& operator=(const BytesArg&) = delete;
  ~BytesArg() {
    if (held_) PyBuffer_Release(&view_);
  }
  // Meant to be called once per object. On false a Python error is set and held_ stays false, so
  // the destructor releases nothing; the index picks the parameter name for the error text.
  bool take(const ParamSpec& spec, std::size_t index, PyObject* value) {
    if (!PyObject_CheckBuffer(value)) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a bytes-like object, not %s",
                   std::string(spec.function).c_str(), std::string(spec.names[index]).c_str(),
                   Py_TYPE(value)->tp_name);
      return false;
    }
    if (PyObject_GetBuffer(value, &view_, PyBUF_SIMPLE) < 0) return false;
    held_ = true;
    return true;
  }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace

namespace {

// The merge's `element_ids` and `check` arguments (parameters `ids_at` and `check_at` of
// `spec`) into `how`; false with a Python error set.
bool merge_options(const ParamSpec& spec, std::size_t ids_at, std::size_t check_at,
                   const std::array<PyObject*, 5>& a, jex::rows::ElementRowMerge& how) {
  // Left out or None keeps the default of how.element_ids, while an empty sequence assigns an
  // empty list.
  if (a[ids_at] && a[ids_at] != Py_None) {
    const std::string message =
        std::string(spec.function) + "() argument 'element_ids' must be a sequence of str";
    PyRef items(PySequence_Fast(a[ids_at], message.c_str()));
    if (!items) return false;
    std::vector<std::string> ids;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      // Each id becomes a std::string of its own while the interpreter lock is held, since the
      // merge later runs without it.
      auto id = str_arg(spec, ids_at, PySequence_Fast_GET_ITEM(items.get(), i));
      if (!id) return false;
      ids.push_back(std::move(*id));
    }
    how.element_ids = std::move(ids);
  }
  // check: True, False, "patch" (the caller reads the base with _check_document_image) or
  // "changed" (only what the merge wrote is checked).
  PyObject* check = a[check_at];
  // The two words are tried before the bool, and the str test comes first because the comparison
  // needs a str. With "changed" only check_changed is set and how.check keeps its default; an
  // argument left out changes none of the three.
  if (check && PyUnicode_Check(check) && PyUnicode_CompareWithASCIIString(check, "patch") == 0) {
    how.base_checked = true;
  } else if (check && PyUnicode_Check(check) &&
             PyUnicode_CompareWithASCIIString(check, "changed") == 0) {
    how.check_changed = true;
  } else if (check) {
    auto checked = bool_arg(spec, check_at, check);
    if (!checked) return false;
    how.check = *checked;
  }
  return true;
}

}  // namespace

JEXPY_FASTCALL(merge_element_rows) {
  (void)self;
  // A null slot means that the argument was not given, hence the null tests on a[3] and in
  // merge_options.
  std::array<PyObject*, 5> a;
  if (!match_args(kMerge, args, nargs, kwnames, a)) return nullptr;
  BytesArg base;
  BytesArg patch;
  if (!base.take(kMerge, 0, a[0]) || !patch.take(kMerge, 1, a[1])) return nullptr;
  jex::rows::ElementRowMerge how;
  if (!merge_options(kMerge, 2, 4, a, how)) return nullptr;
  if (a[3]) {
    auto gzip = bool_arg(kMerge, 3, a[3]);
    if (!gzip) return nullptr;
    how.gzip = *gzip;
  }
  // The buffers stay held: other threads may run meanwhile.
  auto merged = without_interpreter_lock(
      [&] { return jex::rows::merge_element_rows(base.bytes(), patch.bytes(), how); });
  // The result has two layers: an error of the merge raises, and a merge that succeeds without
  // bytes gives None.
  if (!merged) return raise_jex_error(merged.error());
  if (!*merged) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>((*merged)->data()),
                                   static_cast<Py_ssize_t>((*merged)->size()));
}

JEXPY_FASTCALL(merge_element_rows_to_path) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kMergeToPath, args, nargs, kwnames, a)) return nullptr;
  // Here the base is a file path, so only the patch is held as a buffer. The output takes slot 2,
  // which moves the ids to 3.
  auto base = path_arg(kMergeToPath, 0, a[0]);
  if (!base) return nullptr;
  BytesArg patch;
  if (!patch.take(kMergeToPath, 1, a[1])) return nullptr;
  auto output = path_arg(kMergeToPath, 2, a[2]);
  if (!output) return nullptr;
  jex::rows::ElementRowMerge how;
  if (!merge_options(kMergeToPath, 3, 4, a, how)) return nullptr;
  auto merged = without_interpreter_lock(
      [&] { return jex::rows::merge_element_rows_into_file(*base, patch.bytes(), *output, how); });
  if (!merged) return raise_jex_error(merged.error());
  if (!*merged) Py_RETURN_NONE;
  Py_RETURN_TRUE;
}

JEXPY_FASTCALL(changed_element_ids) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kChanged, args, nargs, kwnames, a)) return nullptr;
  BytesArg before;
  BytesArg after;
  if (!before.take(kChanged, 0, a[0]) || !after.take(kChanged, 1, a[1])) return nullptr;
  auto ids = without_interpreter_lock(
      [&] { return jex::rows::changed_element_ids(before.bytes(), after.bytes()); });
  if (!ids) return raise_jex_error(ids.error());
  // None stands apart from an empty list: the first means the call gave no list at all, the second
  // a list without ids.
  if (!*ids) Py_RETURN_NONE;
  return list_to_py(**ids, [](const std::string& id) { return text_to_py(id); });
}

// Releases the interpreter lock while it reads, so that a thread can check a document while
// others run.
JEXPY_FASTCALL(check_document_image) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kCheck, args, nargs, kwnames, a)) return nullptr;
  BytesArg data;
  if (!data.take(kCheck, 0, a[0])) return nullptr;
  // A failed call raises; a plain false from the check comes back as False.
  auto reads = without_interpreter_lock([&] { return jex::rows::check_image(data.bytes()); });
  if (!reads) return raise_jex_error(reads.error());
  return PyBool_FromLong(*reads ? 1 : 0);
}

}  // namespace jexpy
