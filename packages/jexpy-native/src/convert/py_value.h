// The Python edge of the conversions: Python exceptions as failure texts, type names,
// the copy of a Python value into an element value, and walking mappings and sequences
// the way every record reader does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

#include "convert/py_ref.h"
#include "jex/convert/errors.h"
#include "jex/model/value.h"

namespace jexpy {

using jex::JexError;
using jex::Value;
using jex::convert::Conv;

// Turns the pending Python exception into a failure: "TypeName: message". Interrupts,
// exits and MemoryError stay pending and give a `raised` failure instead.
JexError python_failure();
inline std::unexpected<JexError> python_error() {
  return std::unexpected(python_failure());
}

// Which words of a library failure Python sees: the library's whole text (naming the file
// an OS error concerns, JexError::text_with_path), or a conversion's own words (detail()),
// which name the offending value without the kind's prefix.
enum class ErrorText { whole, conversion };

// The one mapping of library failures to Python exceptions: a `raised` failure leaves the
// exception already pending; the OutputFile kind is OSError "<description> (os error N)";
// every other kind ValueError. Returns nullptr for convenience.
PyObject* raise_jex_error(const JexError& e, ErrorText text = ErrorText::whole);
// Raises `type` with `text` decoded as UTF-8, invalid bytes replaced (U+FFFD). Returns
// nullptr.
PyObject* raise_text(PyObject* type, std::string_view text);

// The qualified name of the object's type, or "<failed to extract type name>".
std::string type_name(PyObject* o);
// "unexpected type: '<type>' object is not an instance of '<expected>'".
std::unexpected<JexError> unexpected_type(PyObject* o, std::string_view expected);

// UTF-8 of a str; a string without UTF-8 form fails with Python's encoding error.
Conv<std::string_view> utf8_of(PyObject* str);

// collections.abc.Sequence / Mapping checks (cached classes).
Conv<bool> is_abc_sequence(PyObject* o);
Conv<bool> is_abc_mapping(PyObject* o);

// Copies a Python value into an element value (None, bool, int, list/tuple, dict, str,
// bytes, float, set, other Sequence, other Mapping, dataclass instance; anything else
// fails with "unsupported type {}").
Conv<Value> to_value(PyObject* o);

// The pairs of a record-like object, walked in order with strong references held.
// Tries a dataclass instance first when `dataclass_first`, else after dict and Mapping
// (the order of the element-value copy). Returns false when `o` is none of these.
enum class DataclassOrder { First, Last };
using PairFn = Conv<void> (*)(void* ctx, PyObject* key, PyObject* value);
Conv<bool> walk_pairs(PyObject* o, DataclassOrder order, PairFn fn, void* ctx);

template <class F>
Conv<bool> for_each_pair(PyObject* o, DataclassOrder order, F&& f) {
  return walk_pairs(
      o, order,
      [](void* ctx, PyObject* k, PyObject* v) -> Conv<void> {
        return (*static_cast<F*>(ctx))(k, v);
      },
      &f);
}

// The items of a list, tuple, other Sequence (length taken once) or set, in order.
// Returns false when `o` is none of these.
using ItemFn = Conv<void> (*)(void* ctx, PyObject* item);
Conv<bool> walk_items(PyObject* o, ItemFn fn, void* ctx, Py_ssize_t* length);

template <class F>
Conv<bool> for_each_item(PyObject* o, F&& f, Py_ssize_t* length = nullptr) {
  return walk_items(
      o, [](void* ctx, PyObject* item) -> Conv<void> { return (*static_cast<F*>(ctx))(item); }, &f,
      length);
}

// Holds Py_EnterRecursiveCall for one container level of a value being read, so a cyclic or
// very deep value fails with RecursionError instead of exhausting the C stack. False when
// the level is refused, with the RecursionError set.
class RecursionGuard {
 public:
  RecursionGuard();
  ~RecursionGuard();
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_ = false;
};

// Builds Python objects from element values (the generic values a record keeps as is).
PyObject* value_to_py(const Value& v);

// An interned str for a key text, created once per process.
PyObject* interned(std::string_view text);

}  // namespace jexpy
