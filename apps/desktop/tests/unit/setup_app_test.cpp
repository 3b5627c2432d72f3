/*
 * Covers start-up: resolving launch arguments, telling helper processes apart, building the
 * context on a separate thread, assembling plugins and states, and setup_app itself. The setup
 * tests start a headless app, call setup_app with recording neighbours and compare the recorded
 * calls with the expected order. Reconciliation runs as a task of its own, so its call may land
 * anywhere in the record and is filtered out where that would disturb a comparison. A failure is
 * chosen by step name before setup_app runs.
 */
#include "setup/setup_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "entry/context_thread.h"
#include "entry/run.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/plugins.h"
#include "running_app.h"
#include "setup/launch_arguments.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

// Neighbours that record their calls in order and fail when told to. The app's tasks
// (the start-up reconciliation) may call them after the test's own handle on the app is
// gone, so every neighbour shares ownership of the record.
struct Fakes : std::enable_shared_from_this<Fakes> {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::string fail;  // the step that fails
  bool no_cwd = false;

  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // The callbacks hold a shared pointer to this record. The struct must therefore already be owned
  // by a shared_ptr, as make_shared gives, or shared_from_this throws.
  Neighbours neighbours() {
    auto self = shared_from_this();
    auto step = [self](std::string name) {
      return [self, name](shell::App&) -> Result<void> {
        // This call locks and unlocks the mutex by itself, so it has to finish before the lock
        // below, as the mutex is not recursive. Recording first also keeps a failing step in the
        // list as its last call.
        self->add(name);
        std::lock_guard lock(self->mutex);
        // Inside this struct a plain fail means the string member, hence the qualified name.
        if (self->fail == name) return app::fail(DesktopError::failed(name + " broke"));
        return {};
      };
    };
    Neighbours n;
    n.install_cli = step("install_cli");
    n.build_app_menu = step("build_app_menu");
    n.load_document_lists = step("load_document_lists");
    n.restore_local_file_grants = step("restore_local_file_grants");
    n.reconcile_release_skills = step("reconcile_release_skills");
    n.watch_main_window = [self](shell::Window window) { self->add("watch:" + window.label()); };
    n.handle_opened_path = [self](shell::App&, const std::string& text) {
      self->add("open:" + text);
    };
    n.current_dir = [self]() -> Result<std::string> {
      if (self->no_cwd) return app::fail(DesktopError::os(ENOENT));
      return std::string("/work");
    };
    return n;
  }
};

// Starts the app's loop with these arguments but leaves setup_app to the test, which can still set
// a failure before calling it.
std::unique_ptr<RunningApp> start(std::vector<std::string> args) {
  shell::Builder builder;
  builder.args(std::move(args));
  builder.plugin(std::make_unique<shell::DeepLinkPlugin>());
  return std::make_unique<RunningApp>(std::move(builder));
}

std::vector<std::string> without_reconcile(std::vector<std::string> calls) {
  std::erase(calls, "reconcile_release_skills");
  return calls;
}

TEST(SetupApp, RunsItsStepsInOrderAndHandsOverArgumentsThenDeepLinks) {
  // Declared first so that it is destroyed last: the app's thread is joined before the temporary
  // folders are removed.
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  auto running = start({"Plotvane", "plan.jex", "/abs/a.jex", "plotvane://open?x"});
  ASSERT_TRUE(setup_app(running->app(), fakes->neighbours()));
  // The program name is dropped and plan.jex joins the fake folder /work. The link shows up twice,
  // once as a launch argument and once in the deep link step that follows.
  EXPECT_EQ(without_reconcile(fakes->seen()),
            (std::vector<std::string>{"install_cli", "build_app_menu", "load_document_lists",
                                      "restore_local_file_grants", "watch:main",
                                      "open:/work/plan.jex", "open:/abs/a.jex",
                                      "open:plotvane://open?x", "open:plotvane://open?x"}));
}

TEST(SetupApp, AFailingCliInstallationIsOneWarningAndSetUpGoesOn) {
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  auto running = start({"Plotvane"});
  fakes->fail = "install_cli";
  shell::Logger::global().reset();
  shell::LogCapture capture;
  ASSERT_TRUE(setup_app(running->app(), fakes->neighbours()));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, shell::Level::Warn);
  EXPECT_EQ(records[0].target, "native_lib");
  EXPECT_EQ(records[0].message,
            "Plotvane CLI installation will be retried on the next launch: install_cli broke");
}

TEST(SetupApp, AFailingReconciliationIsOneWarningFromItsTask) {
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  auto running = start({"Plotvane"});
  fakes->fail = "reconcile_release_skills";
  shell::Logger::global().reset();
  shell::LogCapture capture;
  ASSERT_TRUE(setup_app(running->app(), fakes->neighbours()));
  // The task can finish after setup_app has returned, so this polls up to 500 times at 2 ms, about
  // one second. A missing warning then fails the count below.
  for (int i = 0; i < 500 && capture.records().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "Bundled Harvolin skill reconciliation will be retried on the next launch: "
            "reconcile_release_skills broke");
}

// Unlike the CLI installation, a failure in these three steps ends the set-up and its text becomes
// the result. The absolute argument is there so that going on would leave an open: call behind the
// failing step.
TEST(SetupApp, TheMenuListsAndGrantsEndSetUpWithTheirError) {
  for (std::string step : {"build_app_menu", "load_document_lists", "restore_local_file_grants"}) {
    TempHome home;
    auto fakes = std::make_shared<Fakes>();
    auto running = start({"Plotvane", "/abs/a.jex"});
    fakes->fail = step;
    auto done = setup_app(running->app(), fakes->neighbours());
    ASSERT_FALSE(done) << step;
    EXPECT_EQ(done.error(), step + " broke");
    auto calls = fakes->seen();
    EXPECT_EQ(calls.back(), step);  // nothing after the failing step
  }
}

TEST(SetupApp, AnUnreadableWorkingFolderFailsOnlyWhenARelativeArgumentNeedsIt) {
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  // The first two arguments need no working folder and are handed over. The relative one asks for
  // it and gets ENOENT, so /abs/b.jex is not reached.
  auto running = start({"Plotvane", "/abs/a.jex", "plotvane://x", "relative.jex", "/abs/b.jex"});
  fakes->no_cwd = true;
  auto done = setup_app(running->app(), fakes->neighbours());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No such file or directory (os error 2)");
  auto calls = without_reconcile(fakes->seen());
  // The arguments handed over before the failure stay handed over.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"open:/abs/a.jex", "open:plotvane://x"}));
}

TEST(SetupApp, DeepLinkEventsAreForwardedWhenTheyAreAnArrayOfStrings) {
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  auto running = start({"Plotvane"});
  ASSERT_TRUE(setup_app(running->app(), fakes->neighbours()));
  shell::App& app = running->app();
  ASSERT_TRUE(app.emit("deep-link://new-url", R"(["plotvane://a","plotvane://b"])"));
  ASSERT_TRUE(app.emit("deep-link://new-url", R"({"url":"plotvane://c"})"));
  ASSERT_TRUE(app.emit("deep-link://new-url", R"(["plotvane://d", 5])"));
  app.loop().post_and_wait([] {});
  // The start-up reconciliation task may record its call at any moment.
  auto calls = without_reconcile(fakes->seen());
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"open:plotvane://a", "open:plotvane://b"}));
}

TEST(SecondInstance, ArgumentsJoinTheSecondLaunchsFolderAndALoneLinkIsEmitted) {
  TempHome home;
  auto fakes = std::make_shared<Fakes>();
  auto running = start({"Plotvane"});
  shell::App& app = running->app();
  std::vector<std::string> events;
  app.listen("deep-link://new-url", [&](const std::string& payload) { events.push_back(payload); });
  // Runs on the loop's thread. The second launch brings its own folder, so plan.jex becomes
  // /other/plan.jex and not /work/plan.jex. The lone link is both opened and emitted as a JSON
  // array of one string, while the first call emits nothing.
  app.loop().post_and_wait([&] {
    on_second_instance(app, fakes->neighbours(), {"Plotvane", "plan.jex", "/abs/a.jex"}, "/other");
    on_second_instance(app, fakes->neighbours(), {"Plotvane", "plotvane://auth?code=1"}, "/other");
  });
  EXPECT_EQ(fakes->seen(), (std::vector<std::string>{"open:/other/plan.jex", "open:/abs/a.jex",
                                                     "open:plotvane://auth?code=1"}));
  EXPECT_EQ(events, (std::vector<std::string>{R"(["plotvane://auth?code=1"])"}));
}

TEST(LaunchArguments, FollowTheArgumentRule) {
  // An argument that is absolute or has a scheme followed by :// stays as it is; the others are
  // joined to the folder with a single slash. So plotvane:open counts as a relative path, the two
  // dots are kept, and the invalid byte FF turns into the replacement character, EF BF BD in
  // UTF-8.
  struct Row {
    const char* argument;
    const char* cwd;
    const char* expected;
  } rows[] = {
      {"plan.jex", "/work", "/work/plan.jex"},
      {"plan.jex", "/", "/plan.jex"},
      {"plan.jex", "/work/", "/work/plan.jex"},
      {"/abs/plan.jex", "/work", "/abs/plan.jex"},
      {"file:///c/d.jex", "/work", "file:///c/d.jex"},
      {"plotvane://open", "/work", "plotvane://open"},
      {"x://y", "/work", "x://y"},
      {"plotvane:open", "/work", "/work/plotvane:open"},
      {"--flag", "/work", "/work/--flag"},
      {"C:\\a.jex", "/work", "/work/C:\\a.jex"},
      {"../up.jex", "/work", "/work/../up.jex"},
      {"bad-\xff.jex", "/work", "/work/bad-\xef\xbf\xbd.jex"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(resolve_launch_argument(row.argument, row.cwd), row.expected) << row.argument;
  }
}

// The match is the exact, case-sensitive prefix --type=, so an empty value counts and a leading
// space spoils it. The first argument is examined too.
TEST(ProcessRole, TheTypeSwitchCountsAtAnyPositionAndOnlyWithItsEqualsSign) {
  struct Row {
    std::vector<std::string> args;
    bool helper;
  } rows[] = {
      {{"Plotvane", "--type=gpu-process"}, true}, {{"--type=renderer"}, true},
      {{"Plotvane", "a", "--type="}, true},       {{"Plotvane", "--type"}, false},
      {{"Plotvane", "--TYPE=gpu"}, false},        {{"Plotvane", "--typ"}, false},
      {{"Plotvane", " --type=gpu"}, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_browser_helper(row.args), row.helper) << row.args.back();
}

TEST(ContextThread, BuildsTheContextOnItsOwnThreadWithALargeStack) {
  size_t stack = 0;
  auto context = build_context_on_thread([&]() -> Result<shell::Context> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Context c;
    c.identifier = "made";
    return c;
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identifier, "made");
  EXPECT_GE(stack, kContextStackBytes);
}

// The job's own texts are replaced by the one fixed context error. The exception has to be caught
// on the thread that runs the job, since one escaping a thread's function ends the process.
TEST(ContextThread, AFailedOrThrowingJobIsTheContextFailure) {
  auto failed = build_context_on_thread([]() -> Result<shell::Context> {
    return app::fail(DesktopError::failed("invalid version number"));
  });
  auto threw = build_context_on_thread(
      []() -> Result<shell::Context> { throw std::runtime_error("broken"); });
  for (const auto* result : {&failed, &threw}) {
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), kContextFailed);
  }
}

TEST(ContextThreadDeathTest, AFailedStartWritesOneLineAndExits101) {
  // EXPECT_EXIT runs this in a child process, where _Exit ends at once with the returned code and
  // skips exit handlers. The anchored pattern is matched against what the child wrote to stderr.
  EXPECT_EXIT(std::_Exit(report_failed_start(DesktopError::failed(std::string(kContextFailed)))),
              ::testing::ExitedWithCode(101),
              "^the generated context failed during its creation\n$");
}

}  // namespace
}  // namespace plotvane::app

namespace plotvane::app {
namespace {

TEST(Assembly, RegistersThePluginsStatesAndSwitchInOrder) {
  TempHome home;
  auto assembled = assemble({"Plotvane"}, make_neighbours());
  ASSERT_TRUE(assembled) << assembled.error();
  Assembly& assembly = *assembled;
  // The label is read before the build, because the next statement moves the context away.
  EXPECT_EQ(assembly.context.windows.at(0).label, "main");
  auto app = assembly.builder.build(std::move(assembly.context));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->plugin_names(),
            (std::vector<std::string_view>{"opener", "single-instance", "log", "deep-link", "http",
                                           "os", "shell", "dialog", "fs", "store",
                                           "plotvane-desktop-close", "window-state", "updater"}));
  EXPECT_EQ(app->browser_switches(), (std::vector<std::string>{"enable-unsafe-webgpu"}));
  EXPECT_TRUE(app->state<OpenFiles>());
  EXPECT_TRUE(app->state<AuthCallbacks>());
  EXPECT_TRUE(app->state<TrafficLightState>());
  auto runtime = app->state<PythonRuntimeSetup>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->last_status.phase, "checking");
  EXPECT_EQ(runtime->last_status.completed_steps, 0);
  EXPECT_FALSE(runtime->last_status.completed_checks || runtime->last_status.total_checks ||
               runtime->last_status.detail || runtime->last_status.error);
  EXPECT_FALSE(runtime->running || runtime->cancelled);
  shell::Logger::global().reset();
}

}  // namespace
}  // namespace plotvane::app
