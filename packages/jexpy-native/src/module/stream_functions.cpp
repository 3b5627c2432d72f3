// The three stream functions: one stored payload of a document copied into a file.
#include "jex/document.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

// Serves three Python functions that differ only in their spec and payload kind. The arguments are
// converted in order (document path, payload id, output path), and the first that fails ends the
// call before jex is asked to copy anything. An error from the copy is raised as a Python
// exception; otherwise the number it reports is returned as an int.
PyObject* stream(const ParamSpec& spec, jex::PayloadKind kind, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 5> a;
  if (!match_args(spec, args, nargs, kwnames, a)) return nullptr;
  auto path = path_arg(spec, 0, a[0]);
  if (!path) return nullptr;
  auto id = str_arg(spec, 1, a[1]);
  if (!id) return nullptr;
  auto output = path_arg(spec, 2, a[2]);
  if (!output) return nullptr;
  auto written = jex::stream_payload_to_path(*path, kind, *id, *output);
  if (!written) return raise_jex_error(written.error());
  return PyLong_FromUnsignedLongLong(*written);
}

// All three specs keep path, id and output at 0, 1 and 2, as stream() expects; the name of the id
// differs, so that an error can name the right parameter.
constexpr ParamSpec kRevision{
    "stream_external_file_revision_to_path", {"path", "revision_id", "output_path"}, 3, 3};
constexpr ParamSpec kCheckpoint{
    "stream_checkpoint_data_to_path", {"path", "checkpoint_id", "output_path"}, 3, 3};
constexpr ParamSpec kDelta{
    "stream_delta_changeset_to_path", {"path", "delta_id", "output_path"}, 3, 3};

}  // namespace

JEXPY_FASTCALL(stream_external_file_revision_to_path) {
  (void)self;
  return stream(kRevision, jex::PayloadKind::ExternalFileRevision, args, nargs, kwnames);
}

JEXPY_FASTCALL(stream_checkpoint_data_to_path) {
  (void)self;
  return stream(kCheckpoint, jex::PayloadKind::Checkpoint, args, nargs, kwnames);
}

JEXPY_FASTCALL(stream_delta_changeset_to_path) {
  (void)self;
  return stream(kDelta, jex::PayloadKind::Delta, args, nargs, kwnames);
}

}  // namespace jexpy
