// The application builder: plugins, handlers, hooks and the backend, assembled into
// a running application.
#include <fmt/format.h>

#include "app_core.h"
#include "plotvane/shell/log.h"

namespace plotvane::shell {

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::browser_switch(std::string name) {
  switches_.push_back(std::move(name));
  return *this;
}
Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}
Builder& Builder::url_opener(UrlOpener opener) {
  url_opener_ = std::move(opener);
  return *this;
}

Result<App> Builder::build(Context context) {
  auto core = std::make_shared<AppCore>(std::move(context));
  // A command task that waits (for a job, an upload, the blocking pool) keeps its thread,
  // so the pool grows past its four rather than let waiting tasks hold back the next
  // command: a job is registered, and a cheap command answered, at once.
  core->task_pool = std::make_unique<WorkerPool>("tasks", 4, 508);
  core->blocking_pool = std::make_unique<WorkerPool>("blocking", 0, 512);
  core->backend = backend_ ? std::move(backend_) : std::make_unique<HeadlessBackend>();
  core->args = std::move(args_);
  core->switches = std::move(switches_);
  core->invoke_handler = std::move(invoke_handler_);
  core->setup = std::move(setup_);
  core->url_opener = std::move(url_opener_);
  if (core->context.build_runtime_authority) {
    core->authority = core->context.build_runtime_authority();
  }
  if (auto fs = core->authority.capabilities().plugin_scopes.find("fs");
      fs != core->authority.capabilities().plugin_scopes.end()) {
    const PathResolver& paths = core->paths;
    core->scope.seed(
        fs->second, [&paths](std::string_view name) -> std::optional<std::filesystem::path> {
          Result<std::filesystem::path> folder = fail(ShellError::failed(std::string()));
          if (name == "APPCONFIG" || name == "APPDATA")
            folder = paths.app_data_dir();
          else if (name == "APPLOCALDATA")
            folder = paths.app_local_data_dir();
          else if (name == "APPCACHE")
            folder = paths.app_cache_dir();
          else if (name == "APPLOG")
            folder = paths.app_log_dir();
          else if (name == "TEMP")
            folder = paths.temp_dir();
          if (!folder) return std::nullopt;
          return *folder;
        });
  }
  for (auto& [type, value] : states_) core->states.emplace(type, std::move(value));
  core->plugins = std::move(plugins_);
  App app = core->handle();
  core->backend->attach(app);
  for (auto& plugin : core->plugins) {
    if (auto done = plugin->setup(app); !done) {
      return fail(ShellError::failed(
          fmt::format("plugin {} failed to initialise: {}", plugin->name(), done.error())));
    }
  }
  return app;
}

}  // namespace plotvane::shell
