/*
 * Adapts typed command arguments to the file functions of the enclosing namespace and turns their
 * results into IPC answers. Commands without an application parameter go through with_app, which
 * finds the set-up's application, runs the call and encodes what it returns. Those that are handed
 * an application or a webview pass it straight on. Path checks and file work happen in the
 * functions called, not here.
 */
#include "files/file_commands.h"

#include "file_scope/fs_paths.h"
#include "files/binary_upload.h"
#include "files/dock_workspace.h"
#include "files/file_grants.h"
#include "files/fs_answer.h"
#include "files/fs_commands.h"

namespace plotvane::app::commands {

namespace {

constexpr std::string_view kNoApp = "the application is not set up yet";

// The command's typed result, encoded once into its answer.
template <class F>
Outcome with_app(F f) {
  // Fetched anew for each command, so one that runs before set-up fails with kNoApp and a later
  // one can succeed.
  auto app = files_app();
  if (!app) return fail(DesktopError::failed(std::string(kNoApp)));
  // f runs to its end before with_app returns, which is why the callers' lambdas may capture their
  // arguments, spans included, by reference. A failure inside the typed result is encoded into the
  // answer too; only the missing application yields a failed Outcome.
  return JsonAnswer{fs_answer_json(f(*app))};
}

}  // namespace

Outcome fs_stat(const std::string& file_path, std::optional<bool> canonicalize) {
  return with_app([&](const shell::App& app) {
    // The app:: prefix is needed: a bare fs_stat would find the command of the same name in this
    // namespace first. Lookup before :: ignores variables, so the parameter called app does not
    // get in the way.
    return app::fs_stat(app, file_path, canonicalize.value_or(false));
  });
}

Outcome fs_exists(const std::string& file_path) {
  return with_app([&](const shell::App& app) { return app::fs_exists(app, file_path); });
}

Outcome fs_readdir(const std::string& dir_path) {
  return with_app([&](const shell::App& app) { return app::fs_readdir(app, dir_path); });
}

Outcome fs_mkdir(const std::string& dir_path, const std::optional<MkdirOptions>& options) {
  return with_app([&](const shell::App& app) {
    // Absent options and options with recursive unset both give a non-recursive mkdir.
    return app::fs_mkdir(app, dir_path, options && options->recursive);
  });
}

Outcome fs_read_file(const std::string& file_path) {
  return with_app([&](const shell::App& app) { return app::fs_read_file(app, file_path); });
}

Outcome fs_write_file(const std::string& file_path, std::span<const uint8_t> data) {
  return with_app([&](const shell::App& app) { return app::fs_write_file(app, file_path, data); });
}

Outcome fs_rename(const std::string& old_path, const std::string& new_path) {
  return with_app([&](const shell::App& app) { return app::fs_rename(app, old_path, new_path); });
}

Outcome fs_rmdir(const std::string& dir_path) {
  return with_app([&](const shell::App& app) { return app::fs_rmdir(app, dir_path); });
}

Outcome fs_unlink(const std::string& file_path) {
  return with_app([&](const shell::App& app) { return app::fs_unlink(app, file_path); });
}

Outcome fs_read_drawings_metadata(const std::string& drawings_path) {
  return with_app(
      [&](const shell::App& app) { return app::fs_read_drawings_metadata(app, drawings_path); });
}

Outcome open_folder(const std::string& folder_path) {
  return with_app([&](const shell::App& app) { return app::open_folder(app, folder_path); });
}

Outcome show_item_in_folder(const std::string& file_path) {
  return with_app([&](const shell::App& app) { return app::show_item_in_folder(app, file_path); });
}

Outcome get_disk_space(const std::optional<std::string>& path) {
  return with_app([&](const shell::App& app) { return app::get_disk_space(app, path); });
}

Outcome get_app_support_path(const shell::App& app) {
  // The caller supplies the application, so this works without files_app() and cannot fail with
  // kNoApp.
  return JsonAnswer{fs_answer_json(app::get_app_support_path(app))};
}

Outcome save_native_drawing(const std::string& file_path, std::span<const uint8_t> data,
                            const std::optional<std::string>& expected_hash, bool allow_overwrite) {
  return with_app([&](const shell::App& app) {
    return save_native_drawing_command(app, file_path, data, expected_hash, allow_overwrite);
  });
}

Outcome read_local_external_file(const shell::App& app, const std::string& file_path,
                                 const std::string& owning_jex_path) {
  return JsonAnswer{app::read_local_external_file(app, file_path, owning_jex_path)};
}

Outcome prepare_s3_upload(const shell::WebviewRecord& webview, const std::string& url,
                          const shell::Headers& headers) {
  // The settings are read from the environment again for each prepared upload rather than kept
  // from start-up.
  return app::prepare_s3_upload(webview, url, headers, upload_settings_from_environment());
}

void sync_dock_drawings(const shell::App& app, const shell::Window& window,
                        const std::vector<DockDrawing>& drawings, bool active) {
  app::sync_dock_drawings(app, window.label(), drawings, active);
}

}  // namespace plotvane::app::commands
