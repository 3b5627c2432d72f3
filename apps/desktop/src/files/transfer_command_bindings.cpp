// Binds this concern's IPC handlers: raw-body transfers, uploads, previews and the dock
// workspace.
#include "files/binary_files.h"
#include "files/binary_upload.h"
#include "files/dock_workspace.h"
#include "files/preview_windows.h"
#include "ipc/handler_registry.h"

namespace plotvane::app {

// Each lambda captures nothing and takes its arguments by position, counted from 0 in the order of
// the command's row. If a row's parameters are reordered, the indexes and types here must follow.
void bind_transfer_commands(HandlerRegistry& registry) {
  registry.bind("fs_write_binary", [](Call& call) -> Outcome {
    // The request is passed on whole, since its headers travel with the body and the body may be
    // bytes, a stream or JSON text.
    return fs_write_binary(call.app(0), call.get<RawRequest>(1));
  });
  registry.bind("fs_read_binary", [](Call& call) -> Outcome {
    return fs_read_binary(call.app(0), call.text(1), call.file_bodies);
  });
  registry.bind("prepare_s3_upload", [](Call& call) -> Outcome {
    // The settings are fetched on each call, not once when the handlers are bound.
    return prepare_s3_upload(call.get<shell::WebviewRecord>(0), call.text(1), call.get<shell::Headers>(2),
                             upload_settings_from_environment());
  });
  registry.bind("send_s3_upload", [](Call& call) -> Outcome {
    return send_s3_upload(call.get<shell::WebviewRecord>(0), call.get<RawRequest>(1));
  });
  registry.bind("close_s3_upload", [](Call& call) -> Outcome {
    return close_s3_upload(call.get<shell::WebviewRecord>(0), call.get<uint32_t>(1));
  });
  registry.bind("open_file_preview", [](Call& call) -> Outcome {
    return open_file_preview(call.app(0), call.text(1));
  });
  registry.bind("open_file_preview_bytes", [](Call& call) -> Outcome {
    return open_file_preview_bytes(call.app(0), call.get<RawRequest>(1));
  });
  registry.bind("sync_dock_drawings", [](Call& call) -> Outcome {
    std::vector<DockDrawing> drawings;
    // extract_call stores a list of records as one std::any holding a vector of std::any. Both
    // casts need the exact stored type; any other type throws std::bad_any_cast.
    for (const auto& item : std::any_cast<const std::vector<std::any>&>(call.get<std::any>(2))) {
      drawings.push_back(std::any_cast<const DockDrawing&>(item));
    }
    sync_dock_drawings(call.app(0), call.window(1).label(), drawings, call.boolean(3));
    // The sync gives no result to pass on, so the page is answered with null.
    return null_answer();
  });
}

}  // namespace plotvane::app
