// The locator and path functions: the storage engine's path rules, and resolve_locator's
// existence check with its status words.
#include <fmt/format.h>

#include "convert/py_ref.h"
#include "convert/py_value.h"
#include "jex/paths.h"
#include "module/call.h"
#include "module/functions.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"

namespace jexpy {
namespace {

namespace platform = plotvane::platform;

// The two numbers are the parameter count and how many of them, from the left, are required. In
// resolve_locator 5 and 2 make kind and path required and the other three optional.
constexpr ParamSpec kNormalizeHostPath{"normalize_host_path", {"path"}, 1, 1};
constexpr ParamSpec kNormalizePathSegments{"normalize_path_segments", {"path"}, 1, 1};
constexpr ParamSpec kOwningDirectory{"get_owning_jex_directory", {"path"}, 1, 1};
constexpr ParamSpec kResolveLocatorPath{
    "resolve_locator_path", {"kind", "path", "owning_jex_path"}, 3, 2};
constexpr ParamSpec kResolveLocator{
    "resolve_locator", {"kind", "path", "original_path", "owning_jex_path", "check_exists"}, 5, 2};

// Shared body for the functions that map one path to one string. The rule is a template argument,
// and the spec passed along must carry the matching function name, since the error messages use
// it.
template <std::string (*Rule)(std::string_view)>
PyObject* one_path(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  std::array<PyObject*, 5> a;
  if (!match_args(spec, args, nargs, kwnames, a)) return nullptr;
  auto path = path_arg(spec, 0, a[0]);
  if (!path) return nullptr;
  std::string out = Rule(*path);
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Returns a new reference in both cases, so the result can go to set_item or to an "N" format,
// which both take it over.
PyObject* optional_text(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return PyUnicode_FromStringAndSize(s->data(), static_cast<Py_ssize_t>(s->size()));
}

enum class Access { Resolved, Missing, Inaccessible };

// The file must exist (following links) and open for reading as a file. Opening a folder
// read-only succeeds on this system, so a folder is refused explicitly.
Access check_access(const std::string& path) {
  // The system would check the path cut at the NUL byte: another file.
  if (!platform::is_usable_path_text(path)) return Access::Missing;
  // Any failure to get the status counts as missing, whatever its cause.
  auto st = platform::file_status(path);
  if (!st) return Access::Missing;
  if (st->kind == platform::FileKind::directory) return Access::Inaccessible;
  // Only the success of the open matters; the file is not read. The non-blocking mode is requested
  // because a plain open of a named pipe would wait for a writer.
  if (!platform::open_for_reading(path, platform::ReadOpen::nonblocking))
    return Access::Inaccessible;
  return Access::Resolved;
}

// Takes over the reference in owned, also on failure. A null pointer from a conversion that failed
// may be passed straight in: the result is then false, with that conversion's exception still set.
bool set_item(PyObject* dict, const char* key, PyObject* owned) {
  PyRef value(owned);
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

}  // namespace

JEXPY_FASTCALL(normalize_host_path) {
  (void)self;
  return one_path<jex::normalize_host_path>(kNormalizeHostPath, args, nargs, kwnames);
}

JEXPY_FASTCALL(normalize_path_segments) {
  (void)self;
  return one_path<jex::normalize_path_segments>(kNormalizePathSegments, args, nargs, kwnames);
}

JEXPY_FASTCALL(get_owning_jex_directory) {
  (void)self;
  return one_path<jex::get_owning_jex_directory>(kOwningDirectory, args, nargs, kwnames);
}

JEXPY_FASTCALL(resolve_locator_path) {
  (void)self;
  std::array<PyObject*, 5> a;
  if (!match_args(kResolveLocatorPath, args, nargs, kwnames, a)) return nullptr;
  auto kind = str_arg(kResolveLocatorPath, 0, a[0]);
  if (!kind) return nullptr;
  auto path = path_arg(kResolveLocatorPath, 1, a[1]);
  if (!path) return nullptr;
  std::optional<std::string> owning;
  if (!optional_path_arg(kResolveLocatorPath, 2, a[2], &owning)) return nullptr;
  auto resolved = jex::resolve_locator_path(*kind, *path, owning);
  // The result is a pair: (path, None) on success, (None, error text) on failure. "N" hands the
  // new reference from optional_text to the tuple, while "O" adds a reference to None. A failed
  // resolution is thus returned, not raised.
  if (resolved) return Py_BuildValue("(NO)", optional_text(*resolved), Py_None);
  return Py_BuildValue("(ON)", Py_None, optional_text(resolved.error().detail()));
}

JEXPY_FASTCALL(resolve_locator) {
  (void)self;
  const ParamSpec& spec = kResolveLocator;
  std::array<PyObject*, 5> a;
  if (!match_args(spec, args, nargs, kwnames, a)) return nullptr;
  auto kind = str_arg(spec, 0, a[0]);
  if (!kind) return nullptr;
  auto path = path_arg(spec, 1, a[1]);
  if (!path) return nullptr;
  std::optional<std::string> original, owning;
  if (!optional_path_arg(spec, 2, a[2], &original)) return nullptr;
  if (!optional_path_arg(spec, 3, a[3], &owning)) return nullptr;
  auto check_exists = bool_arg(spec, 4, a[4]);
  if (!check_exists) return nullptr;
  // Checked after all arguments have converted, so a wrong argument type is reported before an
  // unsupported kind. This is the one locator fault that raises; the later ones are told through
  // the status.
  if (*kind != "absolute" && *kind != "relative") {
    // The kind as given, NUL bytes and all.
    return raise_text(PyExc_ValueError, fmt::format("Unsupported locator kind: {}", *kind));
  }
  // Without check_exists, "resolved" says only that a path could be worked out, not that a file is
  // there.
  const char* status = "resolved";
  std::optional<std::string> resolved_path, error;
  auto resolved = jex::resolve_locator_path(*kind, *path, owning);
  if (!resolved) {
    status = "unresolved";
    error = resolved.error().detail();
  } else {
    // Set before the check, so a "missing" or "inaccessible" result still carries the path that
    // was tried; only "unresolved" has None there.
    resolved_path = *resolved;
    if (*check_exists) {
      switch (check_access(*resolved)) {
        case Access::Resolved:
          break;
        case Access::Missing:
          status = "missing";
          error = fmt::format("External file not found at {}", *resolved);
          break;
        case Access::Inaccessible:
          status = "inaccessible";
          error = fmt::format("External file at {} is not accessible", *resolved);
          break;
      }
    }
  }
  // The locator repeats the caller's input: "path" is the text as given, not the resolved one.
  // "originalPath" is left out when it was None or not given, while the keys of the outer dict are
  // present in every result, with None where there is no value.
  PyRef locator(PyDict_New());
  if (!locator || !set_item(locator.get(), "kind", PyUnicode_FromString(kind->c_str())) ||
      !set_item(locator.get(), "path", optional_text(*path)) ||
      (original && !set_item(locator.get(), "originalPath", optional_text(original))))
    return nullptr;
  PyRef result(PyDict_New());
  if (!result || !set_item(result.get(), "status", PyUnicode_FromString(status)) ||
      !set_item(result.get(), "resolvedPath", optional_text(resolved_path)) ||
      !set_item(result.get(), "error", optional_text(error)) ||
      PyDict_SetItemString(result.get(), "locator", locator.get()) < 0)
    return nullptr;
  return result.release();
}

}  // namespace jexpy
