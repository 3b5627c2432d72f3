/*
 * Puts the desktop application together and runs it. assemble() fills a builder with the backend,
 * plugins, command handler, shared states and set-up hook, and builds the context on a separate
 * thread. run() then hands that context to the builder and enters the application's loop.
 * Environment variables choose the backend and adjust two request limits. A failure before the
 * loop starts is printed to standard error and ends in exit code 101.
 */
#include "entry/run.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/command_table.h"
#include "config/context.h"
#include "desktop_close/close_guard.h"
#include "entry/context_thread.h"
#include "ipc/dispatch.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/plugins.h"
#include "setup/neighbours.h"
#include "setup/setup_app.h"
#include "state/managed_states.h"

namespace plotvane::app {

bool is_browser_helper(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.size() >= 7 && arg.compare(0, 7, "--type=") == 0) return true;
  }
  return false;
}

int run_browser_helper() {
  return 0;
}

shell::LogOptions desktop_log_options() {
  shell::LogOptions options;
  options.level = shell::Level::Info;
  for (const char* target :
       {"http_client", "http1", "http2", "task_pools", "shell", "window_backend"}) {
    options.targets.emplace_back(target, shell::Level::Warn);
  }
  options.file_name = "Plotvane.log";
  return options;
}

namespace {

// PLOTVANE_SHELL=headless|window; "window" by default when a display is there.
std::unique_ptr<shell::Backend> make_backend() {
  const char* chosen = std::getenv("PLOTVANE_SHELL");
  // A variable that is set but empty counts as unset, here and for the display variables below.
  std::string kind = chosen != nullptr ? chosen : "";
  if (kind.empty()) {
    bool display =
        (std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0') ||
        (std::getenv("WAYLAND_DISPLAY") != nullptr && *std::getenv("WAYLAND_DISPLAY") != '\0');
    kind = display ? "window" : "headless";
  }
  // Any value other than "window" ends up headless, a misspelt one included.
  if (kind == "window") {
    std::string why;
    // On failure `why` explains the reason, and the start goes on without windows instead of
    // ending.
    if (auto backend = shell::make_window_backend(why)) return backend;
    std::fprintf(stderr, "Plotvane: no window backend (%s); running headless\n", why.c_str());
  }
  return std::make_unique<shell::HeadlessBackend>();
}

Result<shell::Context> build_context() {
  return build_context_on_thread([]() -> Result<shell::Context> {
    auto context = generate_context(embedded_assets());
    // This error only marks the job as failed, since build_context_on_thread replaces its text
    // with kContextFailed.
    if (!context) return fail_with(context.error());
    return shell_context(std::move(*context));
  });
}

}  // namespace

Result<Assembly> assemble(std::vector<std::string> args, const Neighbours& neighbours) {
  // OpenSSL's initialisation is process-wide and idempotent: a provider that is already
  // set up is kept.
  OPENSSL_init_ssl(0, nullptr);

  Assembly out;
  shell::Builder& builder = out.builder;
  builder.args(std::move(args));
  builder.backend(make_backend());
  builder.browser_switch("enable-unsafe-webgpu");
  builder.plugin(shell::named_plugin("opener"));

  // Built before the two settings below are read, because they overwrite fields of the finished
  // context.
  auto context = build_context();
  if (!context) return fail_with(context.error());
  out.context = std::move(*context);
  // The largest raw IPC body is a setting; the default is the context's.
  if (const char* limit = std::getenv("PLOTVANE_SHELL_MAX_RAW_BODY");
      limit != nullptr && *limit != '\0') {
    char* end = nullptr;
    unsigned long long value = std::strtoull(limit, &end, 10);
    // The whole text must be a number. "4096" is taken, while "4096k" stops at the "k" and leaves
    // the context's default.
    if (end != nullptr && *end == '\0') out.context.max_raw_body = value;
  }
  // So is the longest wait for the next bytes of a request body, in milliseconds.
  if (const char* stall = std::getenv("PLOTVANE_SHELL_BODY_STALL_MS");
      stall != nullptr && *stall != '\0') {
    char* end = nullptr;
    unsigned long long value = std::strtoull(stall, &end, 10);
    // Zero and anything above 86400000 ms, which is 24 hours, are ignored, so the default stays.
    if (end != nullptr && *end == '\0' && value > 0 && value <= 86400000)
      out.context.body_stall_limit = std::chrono::milliseconds(value);
  }

  // The callback outlives this call, so it captures its own copy of `neighbours`, as the set-up
  // hook below does.
  builder.plugin(shell::single_instance_plugin(
      [neighbours](shell::App& app, const std::vector<std::string>& second_args,
                   const std::string& cwd) {
        on_second_instance(app, neighbours, second_args, cwd);
      }));
  builder.plugin(shell::log_plugin(desktop_log_options()));
  builder.plugin(std::make_unique<shell::DeepLinkPlugin>());
  builder.plugin(shell::named_plugin("http"));
  builder.plugin(shell::named_plugin("os"));
  builder.plugin(shell::named_plugin("shell"));
  builder.plugin(shell::named_plugin("dialog"));
  builder.plugin(shell::named_plugin("fs"));
  builder.plugin(shell::named_plugin("store"));
  // This plugin's setup manages the CloseGuard itself, which is why that state is not among those
  // added below.
  builder.plugin(desktop_close_plugin());
  builder.plugin(shell::window_state_plugin());
  builder.plugin(shell::named_plugin("updater"));

  builder.invoke_handler(make_invoke_handler(command_table()));

  builder.manage(std::make_shared<OpenFiles>());
  builder.manage(std::make_shared<AuthCallbacks>());
  builder.manage(std::make_shared<TrafficLightState>());
  // The status is filled in before the state is shared, so a reader that comes before any progress
  // sees "checking" with no completed steps.
  auto runtime = std::make_shared<PythonRuntimeSetup>();
  runtime->last_status.phase = "checking";
  runtime->last_status.completed_steps = 0;
  builder.manage(runtime);

  // to_shell keeps only the message of a failed set-up; the error's kind is lost at this border.
  builder.setup([neighbours](shell::App& app) { return to_shell(setup_app(app, neighbours)); });
  return out;
}

int report_failed_start(const DesktopError& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  std::fflush(stderr);
  return 101;
}

int run(std::vector<std::string> args) {
  auto assembled = assemble(std::move(args), make_neighbours());
  if (!assembled) return report_failed_start(assembled.error());
  // `assembled` is declared before `app` and so is destroyed after it. The builder therefore lives
  // until the run is over, while the context is moved out.
  Assembly& assembly = *assembled;
  auto app = assembly.builder.build(std::move(assembly.context));
  if (!app) {
    std::fprintf(stderr, "error while running the application: %s\n",
                 app.error().message().c_str());
    return 101;
  }
  return app->run();
}

}  // namespace plotvane::app
