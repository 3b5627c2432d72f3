/*
 * Turns the raw fast-call arguments of a module function into checked C++ values, and supplies the
 * pieces the templates in call.h need for faults and shutdown. A function first calls match_args,
 * which sorts the arguments into slots by parameter, and then passes single slots to the
 * converters with the same ParamSpec and index, so that error messages name the right parameter.
 * The path converters build on the string converters and add the NUL check. A converter that fails
 * leaves a Python exception set, and its caller only has to return nullptr.
 */
#include "module/call.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "convert/py_value.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"

namespace jexpy {

namespace {

// Two names give 'a' and 'b'; three give 'a', 'b', and 'c', with a comma before the "and".
std::string quoted_list(const std::vector<std::string_view>& names) {
  // CPython's wording: 'a', 'b' and 'c'.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

// Returns false so that match_args can set the error and leave in one statement.
bool type_error(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return false;
}

std::string arg_type_error(const ParamSpec& spec, std::size_t index, PyObject* value,
                           std::string_view expected) {
  return fmt::format("{}() argument '{}' must be {}, not {}", spec.function, spec.names[index],
                     expected, type_name(value));
}

}  // namespace

bool match_args(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::array<PyObject*, 5>& out) {
  out.fill(nullptr);
  auto n = static_cast<std::size_t>(nargs);
  // Checked before the copy below, which would otherwise write past the slots of the declared
  // parameters.
  if (n > spec.count) {
    return type_error(fmt::format("{}() takes {} positional argument{} but {} {} given",
                                  spec.function, spec.count, spec.count == 1 ? "" : "s", n,
                                  n == 1 ? "was" : "were"));
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) {
      if (PyErr_Occurred()) return false;
      return type_error(fmt::format("{}() keywords must be strings", spec.function));
    }
    // spec.count stands for "not found", as no parameter has that index.
    std::size_t index = spec.count;
    for (std::size_t i = 0; i < spec.count; ++i)
      if (spec.names[i] == text) index = i;
    if (index == spec.count)
      return type_error(
          fmt::format("{}() got an unexpected keyword argument '{}'", spec.function, text));
    // Also catches a parameter given both by position and by keyword: serialize_jex(d, data=d)
    // finds slot 0 already filled.
    if (out[index])
      return type_error(
          fmt::format("{}() got multiple values for argument '{}'", spec.function, text));
    // Keyword values follow the positional ones in args. With one positional argument, the first
    // keyword's value is args[1].
    out[index] = args[nargs + k];
  }
  std::vector<std::string_view> missing;
  // Only the first spec.required slots are looked at; an optional parameter left out stays nullptr
  // for its converter to handle.
  for (std::size_t i = 0; i < spec.required; ++i)
    if (!out[i]) missing.push_back(spec.names[i]);
  if (!missing.empty()) {
    return type_error(fmt::format("{}() missing {} required argument{}: {}", spec.function,
                                  missing.size(), missing.size() == 1 ? "" : "s",
                                  quoted_list(missing)));
  }
  return true;
}

std::optional<std::string> str_arg(const ParamSpec& spec, std::size_t index, PyObject* value) {
  if (!PyUnicode_Check(value)) {
    type_error(arg_type_error(spec, index, value, "str"));
    return std::nullopt;
  }
  // The length is taken along with the text, so a NUL inside the string survives the copy and
  // refuse_nul can find it.
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &n);
  if (!text) return std::nullopt;  // the encoding error stays as raised
  return std::string(text, static_cast<std::size_t>(n));
}

bool optional_str_arg(const ParamSpec& spec, std::size_t index, PyObject* value,
                      std::optional<std::string>* out) {
  out->reset();
  if (!value || value == Py_None) return true;
  auto s = str_arg(spec, index, value);
  if (!s) return false;
  *out = std::move(*s);
  return true;
}

namespace {

bool refuse_nul(const ParamSpec& spec, std::size_t index, const std::string& text) {
  if (plotvane::platform::is_usable_path_text(text)) return true;
  PyErr_SetString(PyExc_ValueError, fmt::format("{}() argument '{}' contains a NUL byte",
                                                spec.function, spec.names[index])
                                        .c_str());
  return false;
}

}  // namespace

std::optional<std::string> path_arg(const ParamSpec& spec, std::size_t index, PyObject* value) {
  auto s = str_arg(spec, index, value);
  if (!s || !refuse_nul(spec, index, *s)) return std::nullopt;
  return s;
}

bool optional_path_arg(const ParamSpec& spec, std::size_t index, PyObject* value,
                       std::optional<std::string>* out) {
  if (!optional_str_arg(spec, index, value, out)) return false;
  if (*out && !refuse_nul(spec, index, **out)) {
    // Emptied on refusal, so the caller is not left with the refused text.
    out->reset();
    return false;
  }
  return true;
}

std::optional<bool> bool_arg(const ParamSpec& spec, std::size_t index, PyObject* value) {
  // An argument that was not given counts as False; an explicit None falls through to the
  // TypeError.
  if (!value) return false;
  if (PyBool_Check(value)) return value == Py_True;
  // NumPy's boolean scalar is accepted as well.
  PyObject* module =
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__module__");
  bool numpy_bool = false;
  if (module) {
    const char* m = PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
    std::string t = type_name(value);
    // NumPy's type is called bool_ or bool depending on its release. Requiring the module name as
    // well keeps out other types with those names.
    numpy_bool = m && std::string_view(m) == "numpy" && (t == "bool_" || t == "bool");
    Py_DECREF(module);
  }
  // A failed lookup of __module__ leaves an exception pending; it must not outlive this probe.
  PyErr_Clear();
  if (numpy_bool) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return std::nullopt;
    return truth == 1;
  }
  type_error(arg_type_error(spec, index, value, "bool"));
  return std::nullopt;
}

bool interpreter_ends_without_this_thread() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing() != 0;
#else
  const bool finalizing = _Py_IsFinalizing() != 0;
#endif
  // The main thread is excluded because it carries out the shutdown itself and must be able to
  // take the lock back.
  return finalizing && !plotvane::platform::is_main_thread();
}

void wait_for_process_end() noexcept {
  plotvane::platform::sleep_until_process_ends();
}

// The static initialiser runs once and its reference is kept for the life of the process. Callers
// get the pointer without a reference of their own.
PyObject* panic_exception_type() {
  static PyObject* type = [] {
    PyObject* t = PyErr_NewExceptionWithDoc(
        "jexpy_native.PanicException",
        "An internal fault of the document library. Derives from BaseException so that "
        "`except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
    // Without this type a fault cannot be reported to Python at all, so the process ends here.
    if (!t) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
    return t;
  }();
  return type;
}

}  // namespace jexpy
