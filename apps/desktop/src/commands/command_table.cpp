/*
 * Binds the command names the front end calls to the C++ functions that answer them. Each row
 * pairs a public name with a choice of where the call runs and a handler made at compile time from
 * a function address and the names of its arguments. The rows are constant data, so nothing is
 * registered at start and no order of initialisation matters. command_table() hands the whole
 * table out as a read-only view, and a command is added or withdrawn by editing its row here.
 */
#include "commands/command_table.h"

#include "auth/token_commands.h"
#include "commands/core_commands.h"
#include "desktop_close/close_guard.h"
#include "files/binary_files.h"
#include "files/binary_upload.h"
#include "files/dock_workspace.h"
#include "files/file_grants.h"
#include "files/fs_answer.h"
#include "files/fs_commands.h"
#include "files/preview_windows.h"
#include "files/recent_documents.h"
#include "ipc/handler.h"
#include "menu/app_menu.h"
#include "opened/auth_callbacks.h"
#include "opened/opened_documents.h"
#include "python_jobs/python_commands.h"
#include "python_jobs/runtime_setup.h"
#include "release_skills/skills_reconcile.h"
#include "thumbnails/model_thumbnails.h"
#include "windows/app_windows.h"

namespace plotvane::app {

namespace {

namespace c = commands;

// The short names keep one row to a line. This one also covers file work: fs_read_file and
// fs_write_file run at once, while their binary counterparts use kBlocking.
constexpr Runs kNow = Runs::at_once;
// Used among others for opening windows and previews, the bearer token commands, send_s3_upload
// and the runs of Python jobs and thumbnail renders.
constexpr Runs kTask = Runs::task;
// Used for fs_read_binary, fs_write_binary and the prepare and dispose pairs of Python outputs and
// model thumbnails. prepare_python_runtime is not one of them: it runs as a task.
constexpr Runs kBlocking = Runs::blocking;

// The quoted names are the argument keys, in the order of the function's own parameters.
// Parameters without a key are left out: store_traffic_light_position takes a window, a state, x
// and y, and its row names only "x" and "y". Arguments that hold file paths are wrapped in path().
// The first column is what callers use and may differ from the function, as
// remember_local_external_file does from grant_local_file, so renaming a function is harmless but
// renaming a row is not. Names ascend within a group, not over the whole table.
constexpr CommandRow kRows[] = {
    // Desktop core.
    {"create_new_window_command", kTask, handler<&new_window_task>},
    {"get_safe_area_insets", kNow, handler<&get_safe_area_insets>},
    {"is_fullscreen", kNow, handler<&is_fullscreen>},
    {"register_close_guard", kNow, handler<&register_close_guard>},
    {"reply_to_close_check", kNow, handler<&reply_to_close_check, "id", "approved">},
    {"restart_app", kNow, handler<&c::restart_app>},
    {"set_traffic_light_position", kNow, handler<&store_traffic_light_position, "x", "y">},
    {"set_update_menu_label", kNow, handler<&set_update_menu_label, "label">},
    // Document files and workspace.
    {"close_s3_upload", kNow, handler<&close_s3_upload, "rid">},
    {"fs_exists", kNow, handler<&fs_exists, path("filePath")>},
    {"fs_mkdir", kNow, handler<&fs_mkdir, path("dirPath"), "options">},
    {"fs_read_binary", kBlocking, handler<&fs_read_binary, path("filePath")>},
    {"fs_read_drawings_metadata", kNow, handler<&fs_read_drawings_metadata, path("drawingsPath")>},
    {"fs_read_file", kNow, handler<&fs_read_file, path("filePath")>},
    {"fs_readdir", kNow, handler<&fs_readdir, path("dirPath")>},
    {"fs_rename", kNow, handler<&fs_rename, path("oldPath"), path("newPath")>},
    {"fs_rmdir", kNow, handler<&fs_rmdir, path("dirPath")>},
    {"fs_stat", kNow, handler<&fs_stat, path("filePath"), "canonicalize">},
    {"fs_unlink", kNow, handler<&fs_unlink, path("filePath")>},
    {"fs_write_binary", kBlocking, handler<&fs_write_binary>, /*streamed_body=*/true},
    {"fs_write_file", kNow, handler<&fs_write_file, path("filePath"), "data">},
    {"get_app_support_path", kNow, handler<&get_app_support_path>},
    {"get_disk_space", kNow, handler<&get_disk_space, path("path")>},
    {"open_file_preview", kTask, handler<&open_file_preview, path("filePath")>},
    {"open_file_preview_bytes", kTask, handler<&open_file_preview_bytes>},
    {"open_folder", kNow, handler<&open_folder, path("folderPath")>},
    {"prepare_s3_upload", kNow, handler<&prepare_s3_upload_command, "url", "headers">},
    {"read_local_external_file", kNow,
     handler<&read_local_external_file, path("filePath"), path("owningJexPath")>},
    {"record_recent_document", kNow, handler<&record_recent_document, path("filePath")>},
    {"remember_local_external_file", kNow, handler<&grant_local_file, path("filePath")>},
    {"save_native_drawing", kNow,
     handler<&save_native_drawing_command, path("filePath"), "data", "expectedHash",
             "allowOverwrite">},
    {"send_s3_upload", kTask, handler<&send_s3_upload>},
    {"show_item_in_folder", kNow, handler<&show_item_in_folder, path("filePath")>},
    {"sync_dock_drawings", kNow, handler<&sync_dock_drawings, "drawings", "active">},
    {"take_pending_open_files", kNow, handler<&c::take_pending_open_files>},
    // Python jobs and model thumbnails.
    {"cancel_python_job", kNow, handler<&c::cancel_python_job, "jobId">},
    {"cancel_python_runtime", kNow, handler<&cancel_python_runtime>},
    {"dispose_model_thumbnail", kBlocking, handler<&c::dispose_model_thumbnail, "jobId">},
    {"dispose_python_outputs", kBlocking, handler<&c::dispose_python_outputs, "jobId">},
    {"execute_python_job", kTask, handler<&c::execute_python_job, "request">},
    {"prepare_model_thumbnail", kBlocking, handler<&c::prepare_model_thumbnail, "jobId">},
    {"prepare_python_outputs", kBlocking, handler<&c::prepare_python_outputs, "jobId">},
    {"prepare_python_runtime", kTask, handler<&c::prepare_python_runtime>},
    {"python_runtime_status", kNow, handler<&c::python_runtime_status>},
    {"render_model_thumbnail", kTask, handler<&c::render_model_thumbnail, "request">},
    // Sign-in and skills.
    {"clear_bearer_token", kTask, handler<&clear_bearer_token>},
    {"get_bearer_token", kTask, handler<&get_bearer_token>},
    {"store_bearer_token", kTask, handler<&store_bearer_token, "token">},
    {"sync_release_skills", kTask, handler<&c::sync_release_skills>},
    {"take_pending_auth_callbacks", kNow, handler<&c::take_pending_auth_callbacks>},
};

}  // namespace

// The view points at static storage, so it stays valid for the whole run and callers need not copy
// it. A binary search by name over it would miss rows, since the order starts anew with each
// group.
std::span<const CommandRow> command_table() {
  return kRows;
}

}  // namespace plotvane::app
