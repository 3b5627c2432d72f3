// The file scope's commands as the front end calls them: each takes the arguments its
// row extracts and answers the JSON the front end reads. Commands without an
// application parameter judge paths by the set-up's application.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "ipc/records.h"
#include "plotvane/shell/app.h"

namespace plotvane::app::commands {

Outcome fs_stat(const std::string& file_path, std::optional<bool> canonicalize);
Outcome fs_exists(const std::string& file_path);
Outcome fs_readdir(const std::string& dir_path);
Outcome fs_mkdir(const std::string& dir_path, const std::optional<MkdirOptions>& options);
Outcome fs_read_file(const std::string& file_path);
Outcome fs_write_file(const std::string& file_path, std::span<const uint8_t> data);
Outcome fs_rename(const std::string& old_path, const std::string& new_path);
Outcome fs_rmdir(const std::string& dir_path);
Outcome fs_unlink(const std::string& file_path);
Outcome fs_read_drawings_metadata(const std::string& drawings_path);
Outcome open_folder(const std::string& folder_path);
Outcome show_item_in_folder(const std::string& file_path);
Outcome get_disk_space(const std::optional<std::string>& path);
Outcome get_app_support_path(const shell::App& app);
Outcome save_native_drawing(const std::string& file_path, std::span<const uint8_t> data,
                            const std::optional<std::string>& expected_hash, bool allow_overwrite);
Outcome read_local_external_file(const shell::App& app, const std::string& file_path,
                                 const std::string& owning_jex_path);
Outcome prepare_s3_upload(const shell::WebviewRecord& webview, const std::string& url,
                          const shell::Headers& headers);
void sync_dock_drawings(const shell::App& app, const shell::Window& window,
                        const std::vector<DockDrawing>& drawings, bool active);

}  // namespace plotvane::app::commands
