// The shell's plugins: logging, single instance, deep links, window state, and plain
// named plugins for the kinds whose commands are admitted elsewhere.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "plotvane/shell/app.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

// A plugin with a name and no behaviour of its own in this shell.
std::unique_ptr<Plugin> named_plugin(std::string name);

struct LogOptions {
  Level level = Level::Info;
  std::vector<std::pair<std::string, Level>> targets;
  bool to_stdout = true;
  bool to_log_file = true;
  std::string file_name;  // in the application's log folder
};
std::unique_ptr<Plugin> log_plugin(LogOptions options);

// Called on the main loop with a second launch's arguments (program first) and its
// working folder.
using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
inline constexpr size_t kSecondInstanceMessageLimit = 1 << 20;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);
// The folder of the single-instance socket: $XDG_RUNTIME_DIR/<id>, else <temp>/<id>-<uid>.
std::filesystem::path single_instance_dir(const std::string& identifier);

class DeepLinkPlugin : public Plugin {
 public:
  static constexpr std::string_view kName = "deep-link";
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
  std::string_view name() const override { return kName; }
  Result<void> setup(App& app) override;

  // The deep links of the current launch.
  std::vector<std::string> current() const;
  // A later launch's arguments: exactly one argument after the program that is a URL of
  // a registered scheme becomes the current link and is emitted as kNewUrlEvent.
  void handle_cli_arguments(App& app, const std::vector<std::string>& args);
  bool is_deep_link(const App& app, std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";
std::unique_ptr<Plugin> window_state_plugin();

}  // namespace plotvane::shell
