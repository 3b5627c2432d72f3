// What the set-up hook calls of the application's other concerns, behind one
// interface: make_neighbours binds each member to its concern's function; tests put
// fakes in.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

struct Neighbours {
  using Step = std::function<Result<void>(shell::App&)>;

  // Installs or refreshes the command-line tool for the user; waits for it.
  Step install_cli;
  // Builds and installs the application menu.
  Step build_app_menu;
  // Creates the recent-documents and dock-workspace states from their files.
  Step load_document_lists;
  // Puts the persisted file grants back into the file scope.
  Step restore_local_file_grants;
  // Brings the bundled agent skills into the user's skills folder (run as a task).
  Step reconcile_release_skills;
  // Attaches the window-event handler of "main".
  std::function<void(shell::Window)> watch_main_window;
  // Receives every launch argument, second-launch argument and deep link.
  std::function<void(shell::App&, const std::string&)> handle_opened_path;
  // The process's working folder, read afresh at each call.
  std::function<Result<std::string>()> current_dir;
};

// Every member bound to its concern's function.
Neighbours make_neighbours();

// Every launch argument and deep link the opened-path handler receives, appended as a
// JSON line to the file named by $PLOTVANE_RECORD_OPENED_PATHS, if set (tests read it).
void record_opened_path(shell::App& app, const std::string& text);

}  // namespace plotvane::app
