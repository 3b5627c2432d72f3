// Binds this concern's IPC handlers: fs_read_binary, fs_write_binary, prepare_s3_upload, send_s3_upload, close_s3_upload, open_file_preview, open_file_preview_bytes, sync_dock_drawings, take_pending_open_files, take_pending_auth_callbacks.
// Nothing is bound yet, so these commands answer "not built yet: <name>".
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_transfer_commands(HandlerRegistry& registry) { (void)registry; }

}  // namespace plotvane::app
