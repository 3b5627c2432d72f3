/*
 * Applies the chosen log options to the process-wide logger when the application sets up. Levels
 * come first, then the stdout and file sinks. The settings live in that logger, not in the plugin.
 */
#include <system_error>

#include "plotvane/shell/plugins.h"

namespace plotvane::shell {

namespace {

class LogPlugin : public Plugin {
 public:
  explicit LogPlugin(LogOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "log"; }

  Result<void> setup(App& app) override {
    Logger& logger = Logger::global();
    logger.set_default_level(options_.level);
    for (const auto& [target, level] : options_.targets) logger.set_target_level(target, level);
    if (options_.to_stdout) logger.add_stream(stdout);
    if (options_.to_log_file) {
      auto dir = app.path().app_log_dir();
      // A failure from here on is returned to the caller, but the levels and the stdout sink
      // already set stay in place.
      if (!dir) return std::unexpected(dir.error());
      std::error_code ec;
      // A folder that already exists is not an error.
      std::filesystem::create_directories(*dir, ec);
      if (ec) return fail(ShellError::io(ec.message()));
      auto file = *dir / options_.file_name;
      if (!logger.add_file(file)) {
        return fail(ShellError::failed("cannot open the log file " + file.native()));
      }
    }
    return {};
  }

 private:
  LogOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(LogOptions options) {
  return std::make_unique<LogPlugin>(std::move(options));
}

}  // namespace plotvane::shell
