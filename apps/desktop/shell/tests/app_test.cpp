/*
 * Drives a whole application in the test process and checks how its run events, windows, messages,
 * commands, resources, managed state and start-up failures behave. The tests on events and windows
 * share a fixture whose plugin writes down the run events it sees, act on the App, then compare
 * that list in order. Where work passes through the main loop, a test first waits for an empty job
 * there, so that results are not read too early. The start-up tests at the end build the
 * application directly, since there the failure itself is the result.
 */
#include "plotvane/shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "plotvane/shell/origin.h"
#include "running_app.h"

namespace plotvane::shell {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;
using plotvane::testing::window_spec;

// Prevents what it is told to and records every run event.
class Recorder : public Plugin {
 public:
  std::string_view name() const override { return "recorder"; }
  // The event is written down before it is prevented, so a refused request still shows in the
  // list. An exit request without a code becomes "exit:none" and one with code 0 becomes "exit:0",
  // which keeps the two apart. Other kinds of event leave no entry.
  void on_event(App&, RunEvent& event) override {
    std::lock_guard lock(mutex);
    if (auto* exit = std::get_if<ExitRequested>(&event)) {
      seen.push_back("exit:" + (exit->code ? std::to_string(*exit->code) : std::string("none")));
      if (prevent_exit) exit->prevent();
    } else if (auto* close = std::get_if<CloseRequested>(&event)) {
      seen.push_back("close:" + close->label);
      if (prevent_close) close->prevent();
    } else if (auto* destroyed = std::get_if<WindowDestroyed>(&event)) {
      seen.push_back("destroyed:" + destroyed->label);
    }
  }
  // Returns a copy taken under the lock, so a test can compare it while further events may still
  // arrive.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<std::string> seen;
  // Atomic because tests set these flags without taking the mutex.
  std::atomic<bool> prevent_exit{false};
  std::atomic<bool> prevent_close{false};
};

struct RecordingApp {
  RecordingApp() {
    auto plugin = std::make_unique<Recorder>();
    // The pointer has to be taken before the move below hands the plugin to the builder.
    recorder = plugin.get();
    Builder builder;
    builder.plugin(std::move(plugin));
    running = std::make_unique<RunningApp>(std::move(builder));
  }
  // Members are destroyed in reverse order, so the running application goes first and its
  // temporary home outlives it.
  TempHome home;
  // Not owned: usable only while the application that took the plugin is alive.
  Recorder* recorder;
  std::unique_ptr<RunningApp> running;
};

TEST(RunEvents, APreventedCloseKeepsTheWindowAndAPreventedExitKeepsTheLoop) {
  RecordingApp fixture;
  App& app = fixture.running->app();
  fixture.recorder->prevent_close = true;
  app.user_close("main");
  EXPECT_TRUE(app.get_window("main"));
  fixture.recorder->prevent_exit = true;
  app.request_exit(0);
  // Lets the loop get past the exit request. Without this wait, the check below could pass merely
  // because the request had not been handled yet.
  app.loop().post_and_wait([] {});
  EXPECT_FALSE(app.loop().ended());
  // Both flags have to be cleared: closing the last window raises a close request and then an exit
  // request, and preventing either would keep the loop running until the wait times out.
  fixture.recorder->prevent_close = false;
  fixture.recorder->prevent_exit = false;
  app.user_close("main");  // the last window: an exit request without a code follows
  ASSERT_TRUE(fixture.running->wait_for_end(std::chrono::seconds(5)));
  EXPECT_EQ(fixture.running->code(), 0);
  // The first "close:main" has no "destroyed:main" after it because it was prevented; the second
  // one goes through and leads on to the exit.
  EXPECT_EQ(fixture.recorder->events(),
            (std::vector<std::string>{"close:main", "exit:0", "close:main", "destroyed:main",
                                      "exit:none"}));
}

TEST(RunEvents, DestroyingAWindowRaisesNoCloseRequest) {
  RecordingApp fixture;
  App& app = fixture.running->app();
  ASSERT_TRUE(app.create_window(window_spec("second")));
  // Destroying skips the close request, so a plugin gets no chance to prevent it. The main window
  // is still open, so no exit request follows either.
  ASSERT_TRUE(app.get_window("second")->destroy());
  EXPECT_EQ(fixture.recorder->events(), (std::vector<std::string>{"destroyed:second"}));
  EXPECT_FALSE(app.get_window("second"));
}

TEST(Windows, LabelsAreUniqueAndPagesStayInTheOrigin) {
  RecordingApp fixture;
  App& app = fixture.running->app();
  // The fixture already has a window labelled "main", so this second one must be refused with an
  // error.
  auto again = app.create_window(window_spec("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with the label `main` already exists");
  // Four ways to leave the origin: another web scheme, a URL that names only a host, a custom
  // scheme, and backslashes, which URL parsers may read as slashes.
  for (std::string path :
       {"https://example.com/x", "//example.com/x", "plotvane://x", "\\\\host\\x"}) {
    auto spec = window_spec("outside");
    spec.url = path;
    EXPECT_FALSE(app.create_window(spec)) << path;
  }
  // An empty path means the root of the origin, and a query string is carried over unchanged.
  EXPECT_EQ(page_url("plotvane-app://localhost", "").value(), "plotvane-app://localhost/");
  EXPECT_EQ(page_url("plotvane-app://localhost", "/index.html?file=a").value(),
            "plotvane-app://localhost/index.html?file=a");
}

TEST(Events, EmitToALabelReachesOnlyThatWebviewAndAppWideReachesAllAndListeners) {
  RecordingApp fixture;
  App& app = fixture.running->app();
  ASSERT_TRUE(app.create_window(window_spec("second")));
  // A cast to a reference throws if the backend is of another kind, so the test fails here instead
  // of observing nothing.
  auto& backend = dynamic_cast<HeadlessBackend&>(app.backend());
  std::mutex mutex;
  std::vector<std::string> delivered;
  backend.add_observer(
      [&](const std::string& webview, const std::string& event, const std::string& payload) {
        std::lock_guard lock(mutex);
        delivered.push_back(webview + " " + event + " " + payload);
      });
  std::vector<std::string> heard;
  app.listen("news", [&](const std::string& payload) { heard.push_back(payload); });

  ASSERT_TRUE(app.emit_to("second", "ping", "1"));
  // An unknown label is reported as an error, and the list below shows that nothing was delivered
  // for it.
  auto missing = app.emit_to("nobody", "ping", "1");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(app.emit("news", "[\"x\"]"));
  // Waits for the loop so that deliveries queued there are done before the lists are read.
  app.loop().post_and_wait([] {});
  std::lock_guard lock(mutex);
  // "ping" reaches the second webview alone, while "news" reaches both and the listener inside the
  // application hears it once.
  EXPECT_EQ(delivered, (std::vector<std::string>{"second ping 1", "main news [\"x\"]",
                                                 "second news [\"x\"]"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"[\"x\"]"}));
}

TEST(Ipc, CallsOffTheOriginAndUnknownNamesAreRefused) {
  TempHome home;
  Builder builder;
  // Returning false says that the command is not this handler's, which ends in the "not found"
  // rejection below. Returning true says that the request was taken and is answered through its
  // responder.
  builder.invoke_handler([](App&, InvokeRequest& request) {
    if (request.cmd != "known") return false;
    request.responder.resolve_json("\"done\"");
    return true;
  });
  RunningApp running(std::move(builder));
  App& app = running.app();
  InvokeRequest known{"known", JsonPayload{"{}"}, {}, "main", "main", {}};
  auto answer = plotvane::testing::invoke_and_wait(app, known);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, IpcAnswer::Kind::json);
  EXPECT_EQ(answer->json, "\"done\"");

  InvokeRequest unknown{"unknown", JsonPayload{"{}"}, {}, "main", "main", {}};
  answer = plotvane::testing::invoke_and_wait(app, unknown);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, IpcAnswer::Kind::rejected);
  EXPECT_EQ(answer->json, "\"Command unknown not found\"");

  // Moves the window off the application's origin. The same request that was answered above is now
  // rejected, and the message names only the scheme and host, without "/page".
  ASSERT_TRUE(app.user_navigate("main", "https://example.com/page"));
  answer = plotvane::testing::invoke_and_wait(app, known);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, IpcAnswer::Kind::rejected);
  EXPECT_EQ(answer->json, "\"IPC is not allowed from the origin https://example.com\"");
}

TEST(ResourceTable, IdsAreFreshNonZeroAndClosedResourcesAreGone) {
  // Counts through a pointer to the test's own integer, so the count can still be read after the
  // table has let go of the object.
  struct Counted : Resource {
    explicit Counted(int* closes) : closes(closes) {}
    void close() override { ++*closes; }
    int* closes;
  };
  int closes = 0;
  ResourceTable table;
  uint32_t a = table.add(std::make_shared<Counted>(&closes));
  uint32_t b = table.add(std::make_shared<Counted>(&closes));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(table.get(a));
  EXPECT_TRUE(table.close(a));
  // Closing an id a second time reports false and does not call close() again, so the count stays
  // at 1.
  EXPECT_FALSE(table.close(a));
  EXPECT_FALSE(table.get(a));
  EXPECT_EQ(closes, 1);
  // Only the second resource is still in the table, so the count goes from 1 to 2.
  table.close_all();
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(table.size(), 0u);
}

// Managed objects are found by their type: a second int is refused and the first stays in place,
// and asking for a type that was not added gives null.
TEST(ManagedState, OneObjectPerType) {
  TempHome home;
  auto app = Builder().manage(std::make_shared<int>(5)).build(plotvane::testing::test_context());
  ASSERT_TRUE(app);
  EXPECT_EQ(*app->state<int>(), 5);
  EXPECT_FALSE(app->manage(std::make_shared<int>(6)));
  EXPECT_EQ(*app->state<int>(), 5);
  EXPECT_EQ(app->state<double>(), nullptr);
}

}  // namespace
}  // namespace plotvane::shell

namespace plotvane::shell {
namespace {

TEST(SetupHook, AnErrorEndsTheRunAsSoonAsTheLoopIsReady) {
  plotvane::testing::TempHome home;
  bool loop_ran_after = false;
  auto app = Builder()
                 .setup([&](App& a) -> Result<void> {
                   // Queued before the hook fails, so a loop that worked through its queue before
                   // ending would set the flag.
                   a.loop().post([&] { loop_ran_after = true; });
                   return fail(ShellError::failed("menu broke"));
                 })
                 .build(plotvane::testing::test_context());
  // The build succeeds even with a failing hook, because the hook's error only comes out of run(),
  // as exit code 101 and a line on stderr.
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app->run(), 101);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "error while running the application: setting up the application failed: menu broke\n");
  EXPECT_FALSE(loop_ran_after);
}

// Unlike an error from the setup hook, a plugin's setup error already stops build(), and the
// message names the plugin.
TEST(Builder, APluginThatCannotStartFailsTheBuild) {
  struct Broken : Plugin {
    std::string_view name() const override { return "broken"; }
    Result<void> setup(App&) override { return fail(ShellError::failed("no")); }
  };
  auto app = Builder().plugin(std::make_unique<Broken>()).build(plotvane::testing::test_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin broken failed to initialise: no");
}

}  // namespace
}  // namespace plotvane::shell
