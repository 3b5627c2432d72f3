/*
 * Connects the set-up hook to the concerns it drives: each member of the returned struct is a
 * small callable that forwards to one function elsewhere. Opened paths take a detour through the
 * optional recorder before their real handler.
 */
#include "setup/neighbours.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli_install/cli_install.h"
#include "files/dock_workspace.h"
#include "files/file_grants.h"
#include "files/recent_documents.h"
#include "menu/app_menu.h"
#include "opened/opened_documents.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/log.h"
#include "release_skills/skills_reconcile.h"
#include "windows/app_windows.h"

namespace plotvane::app {

void record_opened_path(shell::App&, const std::string& text) {
  static std::mutex mutex;
  const char* file = std::getenv("PLOTVANE_RECORD_OPENED_PATHS");
  if (file == nullptr || *file == '\0') return;
  // The replace handler swaps invalid UTF-8 for U+FFFD, where the default handler would throw.
  std::string line =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  // Calls from several threads take turns here, so their lines never interleave.
  std::lock_guard lock(mutex);
  if (std::FILE* f = std::fopen(file, "ae")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

Neighbours make_neighbours() {
  Neighbours n;
  n.install_cli = [](shell::App& app) { return install_cli(app); };
  n.build_app_menu = build_app_menu;
  n.load_document_lists = [](shell::App& app) { return load_document_lists(app); };
  n.restore_local_file_grants = [](shell::App& app) { return restore_local_file_grants(app); };
  // False limits the start-up run to skills that are missing or out of date.
  n.reconcile_release_skills = [](shell::App& app) { return reconcile_release_skills(app, false); };
  n.watch_main_window = [](const shell::Window& window) {
    watch_main_window(window, [](shell::App& app, const std::string& label) {
      set_active_dock_window(app, label);
    });
  };
  n.handle_opened_path = [](shell::App& app, const std::string& text) {
    // Recording comes first, so the line is written whatever the handler then does with the path.
    record_opened_path(app, text);
    handle_opened_path(app, text);
  };
  n.current_dir = []() -> Result<std::string> {
    // The error_code overload reports a deleted or unreadable working folder as a Result instead
    // of throwing.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return fail(DesktopError::os(ec.value()));
    return platform::utf8::decode_lossy(cwd.native());
  };
  return n;
}

}  // namespace plotvane::app
