/*
 * Holds the constant table of IPC commands and the lookup into it. Each row points at a parameter
 * list built from small helpers, which fixes the kinds, JSON keys and order of the arguments. At
 * compile time the row numbers are grouped by name length and the limits are checked, so a lookup
 * only compares the few names as long as the one asked for. The row number it returns is the slot
 * where HandlerRegistry keeps the command's handler.
 */
#include "ipc/command_table.h"

namespace plotvane::app {

namespace {

using K = ParamKind;
using R = RecordKind;

// These four have no key, since a key names a JSON argument and these values come from the
// application, its windows or the request as a whole.
constexpr Param kApp{K::app};
constexpr Param kWindow{K::window};
constexpr Param kWebview{K::webview};
constexpr Param kRaw{K::raw_request};

constexpr Param text(std::string_view key) {
  return {K::text, key};
}
constexpr Param optional_text(std::string_view key) {
  return {K::text, key, true};
}
// Here longest is 3 * 4096 + 16 = 12304 bytes, while text() leaves it 0, which means no bound.
// R::none is written out only to reach that fifth field.
constexpr Param path(std::string_view key) {
  return {K::text, key, false, R::none, kLongestPathText};
}
constexpr Param optional_path(std::string_view key) {
  return {K::text, key, true, R::none, kLongestPathText};
}
constexpr Param boolean(std::string_view key) {
  return {K::boolean, key};
}
constexpr Param optional_boolean(std::string_view key) {
  return {K::boolean, key, true};
}

// Parameter lists, named after the first command that uses them.
constexpr Param p_app[] = {kApp};
// Rows keep only a span over these arrays, so a list must be a named constant that lives as long
// as the table. One list may serve several rows, as this one does for is_fullscreen,
// register_close_guard and take_pending_open_files.
constexpr Param p_window[] = {kWindow};
constexpr Param p_reply_to_close_check[] = {kWindow, text("id"), boolean("approved")};
// The managed state takes a place in the order but no key, so x and y are the keys of the third
// and fourth parameters.
constexpr Param p_set_traffic_light_position[] = {
    kWindow, {K::traffic_state}, {K::number, "x"}, {K::number, "y"}};
constexpr Param p_set_update_menu_label[] = {kApp, text("label")};
constexpr Param p_close_s3_upload[] = {kWebview, {K::resource_id, "rid"}};
constexpr Param p_file_path[] = {path("filePath")};
constexpr Param p_fs_mkdir[] = {path("dirPath"), {K::record, "options", true, R::mkdir_options}};
constexpr Param p_app_file_path[] = {kApp, path("filePath")};
constexpr Param p_drawings_path[] = {path("drawingsPath")};
constexpr Param p_dir_path[] = {path("dirPath")};
constexpr Param p_fs_rename[] = {path("oldPath"), path("newPath")};
constexpr Param p_fs_stat[] = {path("filePath"), optional_boolean("canonicalize")};
constexpr Param p_app_raw[] = {kApp, kRaw};
constexpr Param p_fs_write_file[] = {path("filePath"), {K::byte_array, "data"}};
constexpr Param p_get_disk_space[] = {optional_path("path")};
constexpr Param p_open_folder[] = {path("folderPath")};
constexpr Param p_prepare_s3_upload[] = {kWebview, text("url"), {K::header_pairs, "headers"}};
constexpr Param p_read_local_external_file[] = {kApp, path("filePath"), path("owningJexPath")};
constexpr Param p_save_native_drawing[] = {path("filePath"),
                                           {K::byte_array, "data"},
                                           optional_text("expectedHash"),
                                           boolean("allowOverwrite")};
constexpr Param p_send_s3_upload[] = {kWebview, kRaw};
constexpr Param p_sync_dock_drawings[] = {
    kApp, kWindow, {K::record_list, "drawings", false, R::dock_drawing}, boolean("active")};
constexpr Param p_cancel_python_job[] = {kWindow, text("jobId")};
constexpr Param p_app_window_job[] = {kApp, kWindow, text("jobId")};
constexpr Param p_execute_python_job[] = {
    kApp, kWindow, {K::record, "request", false, R::python_job_request}};
constexpr Param p_render_model_thumbnail[] = {
    kApp, kWindow, {K::record, "request", false, R::thumbnail_request}};
constexpr Param p_store_bearer_token[] = {kApp, text("token")};

constexpr Runs kNow = Runs::at_once;
constexpr Runs kTask = Runs::task;

// HandlerRegistry fills its slots by walking this table and find_command returns positions in it,
// so reordering rows keeps the two in step. A new row also needs kCommandCount raised and a name
// within the length limits.
constexpr CommandRow kRows[] = {
    // Desktop core.
    {"create_new_window_command", kTask, p_app},
    {"get_safe_area_insets", kNow, p_app},
    {"is_fullscreen", kNow, p_window},
    {"register_close_guard", kNow, p_window},
    {"reply_to_close_check", kNow, p_reply_to_close_check},
    {"restart_app", kNow, p_app},
    {"set_traffic_light_position", kNow, p_set_traffic_light_position},
    {"set_update_menu_label", kNow, p_set_update_menu_label},
    // Document files and workspace.
    {"close_s3_upload", kNow, p_close_s3_upload},
    {"fs_exists", kNow, p_file_path},
    {"fs_mkdir", kNow, p_fs_mkdir},
    {"fs_read_binary", kTask, p_app_file_path},
    {"fs_read_drawings_metadata", kNow, p_drawings_path},
    {"fs_read_file", kNow, p_file_path},
    {"fs_readdir", kNow, p_dir_path},
    {"fs_rename", kNow, p_fs_rename},
    {"fs_rmdir", kNow, p_dir_path},
    {"fs_stat", kNow, p_fs_stat},
    {"fs_unlink", kNow, p_file_path},
    {"fs_write_binary", kTask, p_app_raw, /*streamed_body=*/true},
    {"fs_write_file", kNow, p_fs_write_file},
    {"get_app_support_path", kNow, p_app},
    {"get_disk_space", kNow, p_get_disk_space},
    {"open_file_preview", kTask, p_app_file_path},
    {"open_file_preview_bytes", kTask, p_app_raw},
    {"open_folder", kNow, p_open_folder},
    {"prepare_s3_upload", kNow, p_prepare_s3_upload},
    {"read_local_external_file", kNow, p_read_local_external_file},
    {"record_recent_document", kNow, p_app_file_path},
    {"remember_local_external_file", kNow, p_app_file_path},
    {"save_native_drawing", kNow, p_save_native_drawing},
    {"send_s3_upload", kTask, p_send_s3_upload},
    {"show_item_in_folder", kNow, p_file_path},
    {"sync_dock_drawings", kNow, p_sync_dock_drawings},
    {"take_pending_open_files", kNow, p_window},
    // Python jobs and model thumbnails.
    {"cancel_python_job", kNow, p_cancel_python_job},
    {"cancel_python_runtime", kNow, p_app},
    {"dispose_model_thumbnail", kTask, p_app_window_job},
    {"dispose_python_outputs", kTask, p_app_window_job},
    {"execute_python_job", kTask, p_execute_python_job},
    {"prepare_model_thumbnail", kTask, p_app_window_job},
    {"prepare_python_outputs", kTask, p_app_window_job},
    {"prepare_python_runtime", kTask, p_app},
    {"python_runtime_status", kNow, p_app},
    {"render_model_thumbnail", kTask, p_render_model_thumbnail},
    // Sign-in and skills.
    {"clear_bearer_token", kTask, p_app},
    {"get_bearer_token", kTask, p_app},
    {"store_bearer_token", kTask, p_store_bearer_token},
    {"sync_release_skills", kTask, p_app},
    {"take_pending_auth_callbacks", kNow, p_app},
};

static_assert(std::size(kRows) == kCommandCount);

// Row indices grouped by name length, built once at compile time.
struct LengthIndex {
  std::array<std::array<uint8_t, 8>, kLongestName + 1> rows{};
  // How many slots of each length are filled. Unused slots hold 0, which is also a real row
  // number, so a reader must stop at the count.
  std::array<uint8_t, kLongestName + 1> counts{};
};

// Appends each row number to the group of its name's length. The names of nine bytes, fs_exists,
// fs_rename and fs_unlink, are rows 9, 15 and 18, so rows[9] starts with 9, 15, 18 and counts[9]
// is 3.
constexpr LengthIndex make_index() {
  LengthIndex index{};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    size_t length = kRows[i].name.size();
    // The old count is the free slot. A ninth name of one length would index past the array, which
    // constant evaluation rejects, and the cast loses nothing while row numbers stay below 256.
    index.rows[length][index.counts[length]++] = static_cast<uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex kIndex = make_index();

constexpr bool names_fit() {
  for (const auto& row : kRows) {
    if (row.name.size() < kShortestName || row.name.size() > kLongestName) return false;
  }
  for (auto count : kIndex.counts) {
    // Tighter than the eight slots: this caps the name comparisons of one lookup.
    if (count > 5) return false;
  }
  return true;
}
static_assert(names_fit(), "every name is 7 to 28 bytes and at most five share a length");

}  // namespace

std::span<const CommandRow> command_table() {
  return kRows;
}

std::optional<size_t> find_command(std::string_view name) {
  // Also keeps the indexing below in range, as both arrays end at kLongestName.
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  const auto& rows = kIndex.rows[name.size()];
  // For fs_rename the length 9 gives candidates 9, 15 and 18: row 9 differs, row 15 matches and 15
  // is returned. A length that no command has gives a count of 0 and goes straight to nullopt.
  for (uint8_t i = 0; i < kIndex.counts[name.size()]; ++i) {
    if (kRows[rows[i]].name == name) return rows[i];
  }
  return std::nullopt;
}

std::string_view param_kind_name(ParamKind kind) {
  switch (kind) {
    case K::app:
      return "application";
    case K::window:
      return "calling window";
    case K::webview:
      return "calling webview";
    case K::traffic_state:
      return "managed TrafficLightState";
    case K::raw_request:
      return "raw request";
    case K::text:
      return "text";
    case K::boolean:
      return "boolean";
    case K::number:
      return "number";
    case K::resource_id:
      return "resource id";
    case K::byte_array:
      return "byte array";
    case K::header_pairs:
      return "header pairs";
    case K::record:
      return "record";
    case K::record_list:
      return "list of records";
  }
  // Reached only by a value that matches no case. Leaving out a default lets a compiler that
  // checks switches point at a kind without a text.
  return "";
}

// The registry's json_record puts this text into its error when a record argument has the wrong
// JSON form.
std::string_view record_name(RecordKind kind) {
  switch (kind) {
    case R::none:
      return "";
    case R::mkdir_options:
      return "MkdirOptions";
    case R::dock_drawing:
      return "DockDrawing";
    case R::python_job_request:
      return "PythonJobRequest";
    case R::thumbnail_request:
      return "ThumbnailRequest";
  }
  return "";
}

}  // namespace plotvane::app
