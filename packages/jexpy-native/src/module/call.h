// What every module function shares: the argument matcher, argument conversion, the
// library errors as Python exceptions (convert/py_value.h), and the entry wrapper that turns an
// internal fault into the module's panic exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "convert/py_ref.h"
#include "convert/py_value.h"
#include "jex/convert/errors.h"
#include "jex/error.h"

namespace jexpy {

// The parameters of one fast-call function: all positional-or-keyword, the first
// `required` of them required.
struct ParamSpec {
  std::string_view function;
  std::array<std::string_view, 5> names;
  std::size_t count;
  std::size_t required;
};

// Matches CPython's fast-call arguments to `spec`: every missing, surplus, unknown and
// duplicated argument is found before anything is converted. On success `out[i]` holds the
// borrowed argument of parameter i, or nullptr when it was not given. On failure a
// TypeError is set and false returned.
bool match_args(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::array<PyObject*, 5>& out);

// Argument conversions; each sets TypeError (or the encoding error) and returns nullopt.
std::optional<std::string> str_arg(const ParamSpec& spec, std::size_t index, PyObject* value);
// None or not given -> an empty optional in `*out`.
bool optional_str_arg(const ParamSpec& spec, std::size_t index, PyObject* value,
                      std::optional<std::string>* out);
// A path: str_arg, and a NUL byte in it is refused with ValueError "{function}() argument
// '{name}' contains a NUL byte" (the system would see a shorter, different name).
std::optional<std::string> path_arg(const ParamSpec& spec, std::size_t index, PyObject* value);
bool optional_path_arg(const ParamSpec& spec, std::size_t index, PyObject* value,
                       std::optional<std::string>* out);
std::optional<bool> bool_arg(const ParamSpec& spec, std::size_t index, PyObject* value);

// Whether the interpreter has begun to shut down and the calling thread is not the one
// that shuts it down (the process's main thread); readable without the lock.
bool interpreter_ends_without_this_thread() noexcept;
// Blocks the calling thread until the process ends; never returns.
[[noreturn]] void wait_for_process_end() noexcept;

// Runs `work()` with the interpreter lock released, so other threads run meanwhile, and
// returns its value; the caller keeps alive every Python object `work` reads and `work`
// touches no Python object. The lock is taken back on every path, an exception from `work`
// included. A thread that comes back while the interpreter shuts down (a daemon thread
// still inside the call when the program ends) waits here for the process to end: taking
// the lock then would end the thread by forced unwinding, which the module's C++ frames
// (and the panic guard above them) cannot pass, so the process would abort instead.
template <class Work>
auto without_interpreter_lock(Work&& work) {
  struct Released {
    PyThreadState* state = PyEval_SaveThread();
    ~Released() noexcept {
      if (interpreter_ends_without_this_thread()) wait_for_process_end();
      PyEval_RestoreThread(state);
    }
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
  } released;
  return work();
}

// The module's panic exception type (derives from BaseException), created once.
PyObject* panic_exception_type();

// Runs a function body: a C++ exception escaping it becomes the panic exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    PyErr_SetString(panic_exception_type(), e.what());
  } catch (...) {
    PyErr_SetString(panic_exception_type(), "internal fault in jexpy_native");
  }
  return nullptr;
}

}  // namespace jexpy
