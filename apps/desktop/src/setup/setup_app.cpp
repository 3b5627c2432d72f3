/*
 * Runs the application's start-up sequence and routes everything the user asks to open into one
 * handler. Launch arguments, links already held by the deep-link plugin, later link events and the
 * arguments of a second launch all end in handle_opened_path. The document lists and file grants
 * are restored before the first launch path is handed over.
 */
#include "setup/setup_app.h"

#include <nlohmann/json.hpp>

#include "plotvane/platform/json/outside_text.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/plugins.h"
#include "setup/launch_arguments.h"

namespace plotvane::app {

namespace {

shell::DeepLinkPlugin* deep_links(shell::App& app) {
  return dynamic_cast<shell::DeepLinkPlugin*>(app.plugin(shell::DeepLinkPlugin::kName));
}

}  // namespace

void forward_deep_link_urls(shell::App& app, const Neighbours& neighbours,
                            const std::string& payload_json) {
  auto parsed = platform::json::parse_outside(payload_json);
  if (!parsed || !parsed->is_array()) return;
  const nlohmann::json& payload = *parsed;
  for (const auto& item : payload) {
    // Checked in full before anything is forwarded: ["a", 1] hands over nothing, not just "a".
    if (!item.is_string()) return;
  }
  for (const auto& item : payload) neighbours.handle_opened_path(app, item.get<std::string>());
}

Result<void> setup_app(shell::App& app, const Neighbours& neighbours) {
  // The app holds its listeners: this one reaches it by a weak reference.
  shell::WeakApp listener_app(app);
  app.listen(std::string(shell::DeepLinkPlugin::kNewUrlEvent),
             [listener_app, neighbours](const std::string& payload) {
               if (auto alive = listener_app.lock())
                 forward_deep_link_urls(*alive, neighbours, payload);
             });

  // A failed CLI installation is only logged, whereas a failure in the menu, lists or grants below
  // ends set-up with that error.
  if (auto installed = neighbours.install_cli(app); !installed) {
    shell::log_warn(kEntryTarget,
                    "Plotvane CLI installation will be retried on the next launch: {}",
                    installed.error());
  }
  if (auto menu = neighbours.build_app_menu(app); !menu) return menu;
  if (auto lists = neighbours.load_document_lists(app); !lists) return lists;
  if (auto grants = neighbours.restore_local_file_grants(app); !grants) return grants;

  // The task owns copies of the app and the step, because it may outlive this call and its
  // references.
  shell::App task_app = app;
  auto reconcile = neighbours.reconcile_release_skills;
  (void)app.task_pool().spawn([task_app, reconcile]() mutable {
    if (auto done = reconcile(task_app); !done) {
      shell::log_warn(
          kEntryTarget,
          "Bundled Harvolin skill reconciliation will be retried on the next launch: {}",
          done.error());
    }
  });

  if (auto main = app.get_window("main")) neighbours.watch_main_window(*main);

  const auto& args = app.args();
  // Index 0 is the program itself.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string cwd;
    // The working folder is read only for an argument that needs it, so a launch with just URLs or
    // absolute paths succeeds even when that folder cannot be read.
    if (launch_argument_needs_cwd(args[i])) {
      auto dir = neighbours.current_dir();
      if (!dir) return fail_with(dir.error());
      cwd = *dir;
    }
    neighbours.handle_opened_path(app, resolve_launch_argument(args[i], cwd));
  }

  if (auto* plugin = deep_links(app)) {
    for (const auto& url : plugin->current()) neighbours.handle_opened_path(app, url);
  }
  return {};
}

void on_second_instance(shell::App& app, const Neighbours& neighbours,
                        const std::vector<std::string>& args, const std::string& cwd) {
  if (auto* plugin = deep_links(app)) plugin->handle_cli_arguments(app, args);
  for (size_t i = 1; i < args.size(); ++i) {
    // Relative arguments are joined to the second launch's folder, not to this process's own.
    neighbours.handle_opened_path(app, resolve_launch_argument(args[i], cwd));
  }
}

}  // namespace plotvane::app
