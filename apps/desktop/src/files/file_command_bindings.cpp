// Binds this concern's IPC handlers: fs_exists, fs_mkdir, fs_read_drawings_metadata, fs_read_file, fs_readdir, fs_rename, fs_rmdir, fs_stat, fs_unlink, fs_write_file, get_app_support_path, get_disk_space, open_folder, show_item_in_folder, save_native_drawing, read_local_external_file, remember_local_external_file, record_recent_document.
// Nothing is bound yet, so these commands answer "not built yet: <name>".
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_file_commands(HandlerRegistry& registry) { (void)registry; }

}  // namespace plotvane::app
