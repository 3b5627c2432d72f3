// The three stream functions: one stored payload of a document copied into a file.
#include <variant>

#include "jex/storage/payloads.h"
#include "jex/storage/session.h"
#include "module/call.h"
#include "module/functions.h"

namespace jexpy {
namespace {

using StreamFn = std::expected<std::uint64_t, jex::StreamToPathError> (*)(
    const jex::JexSession&, std::string_view, const std::filesystem::path&);

PyObject* stream(const ParamSpec& spec, StreamFn fn, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
  std::array<PyObject*, 5> a;
  if (!match_args(spec, args, nargs, kwnames, a)) return nullptr;
  auto path = str_arg(spec, 0, a[0]);
  if (!path) return nullptr;
  auto id = str_arg(spec, 1, a[1]);
  if (!id) return nullptr;
  auto output = str_arg(spec, 2, a[2]);
  if (!output) return nullptr;
  auto session = jex::open_for_read(*path);
  if (!session) return raise_jex_error(session.error());
  auto written = fn(*session, *id, *output);
  if (!written) {
    if (const auto* e = std::get_if<jex::JexError>(&written.error())) return raise_jex_error(*e);
    const auto& os = std::get<jex::OutputFileError>(written.error());
    return raise_os_error(os.os_error, os.message);
  }
  return PyLong_FromUnsignedLongLong(*written);
}

constexpr ParamSpec kRevision{
    "stream_external_file_revision_to_path", {"path", "revision_id", "output_path"}, 3, 3};
constexpr ParamSpec kCheckpoint{
    "stream_checkpoint_data_to_path", {"path", "checkpoint_id", "output_path"}, 3, 3};
constexpr ParamSpec kDelta{"stream_delta_changeset_to_path", {"path", "delta_id", "output_path"}, 3, 3};

}  // namespace

JEXPY_FASTCALL(stream_external_file_revision_to_path) {
  (void)self;
  return stream(kRevision, &jex::stream_external_file_revision_to_path, args, nargs, kwnames);
}

JEXPY_FASTCALL(stream_checkpoint_data_to_path) {
  (void)self;
  return stream(kCheckpoint, &jex::stream_checkpoint_data_to_path, args, nargs, kwnames);
}

JEXPY_FASTCALL(stream_delta_changeset_to_path) {
  (void)self;
  return stream(kDelta, &jex::stream_delta_changeset_to_path, args, nargs, kwnames);
}

}  // namespace jexpy
