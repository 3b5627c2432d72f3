/*
 * Exercises the window commands and the window helpers against a running headless app, with no
 * real window system behind it. Tests of commands call them on window handles taken from the app
 * and then look at the returned result or the shared state. Tests of windows play the user through
 * resize, move and focus calls, and read back what reached the pages through an observer on the
 * backend. A temporary home is set up before the app in each test that starts one, so it is also
 * torn down after it.
 */
#include "commands/core_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "running_app.h"
#include "windows/app_windows.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempDir;
using plotvane::testing::TempHome;

TEST(CoreCommands, AnswerRecordsAreCompactJsonInMemberOrder) {
  // Whole numbers keep their decimal point, so a zero inset is written 0.0 and not 0.
  EXPECT_EQ(to_json(SafeAreaInsets{}), R"({"top":0.0,"left":0.0,"bottom":0.0,"right":0.0})");
  // An absent error leaves its key out altogether instead of writing null.
  EXPECT_EQ(to_json(CommandResult{}), R"({"success":true})");
  EXPECT_EQ(to_json(CommandResult{false, "No \"folder\""}),
            R"({"success":false,"error":"No \"folder\""})");
}

TEST(CoreCommands, TrafficLightPositionsAreKeptPerWindowAndReplaced) {
  TempHome home;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  ASSERT_TRUE(app.create_window(plotvane::testing::window_spec("window-7")));
  TrafficLightState state;
  auto main = *app.get_window("main");
  EXPECT_TRUE(store_traffic_light_position(main, state, 1, 2).success);
  EXPECT_TRUE(store_traffic_light_position(main, state, 12, 7.5).success);
  EXPECT_TRUE(store_traffic_light_position(*app.get_window("window-7"), state, 3, 4).success);
  // Three stores leave two entries: the second one for main overwrote 1, 2 with 12, 7.5, while
  // window-7 got an entry of its own.
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions["main"].x, 12.0);
  EXPECT_EQ(state.positions["main"].y, 7.5);
  EXPECT_EQ(state.positions["window-7"].x, 3.0);
}

TEST(CoreCommands, APoisonedTrafficLightLockStoresNothingAndStillSucceeds) {
  TempHome home;
  RunningApp running{shell::Builder()};
  TrafficLightState state;
  try {  // the fault hook: a holder that fails inside the lock
    // The guard is destroyed while the exception unwinds the stack, and that is what poisons the
    // lock. Leaving the block normally would not set up the case.
    auto guard = state.mutex.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  auto result = store_traffic_light_position(*running.app().get_window("main"), state, 1, 2);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(state.positions.empty());
}

TEST(CoreCommands, IsFullscreenIsFalseWhenTheQueryFails) {
  TempHome home;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  auto main = *app.get_window("main");
  EXPECT_FALSE(is_fullscreen(main));
  ASSERT_TRUE(main.set_fullscreen(true));
  EXPECT_TRUE(is_fullscreen(main));
  // A handle can be built for a label that no window has. Asking it for its state fails, and the
  // command has to turn that failure into false.
  shell::Window gone(app.core(), "window-404");
  EXPECT_FALSE(is_fullscreen(gone));
}

// Records the events delivered to pages.
struct Pages {
  // The observer captures this, so the recorder has to stay at the address where it was built. Its
  // mutex member already rules out copying and moving.
  explicit Pages(shell::App& app) {
    dynamic_cast<shell::HeadlessBackend&>(app.backend())
        .add_observer([this](const std::string& webview, const std::string& event,
                             const std::string& payload) {
          std::lock_guard lock(mutex);
          seen.push_back(webview + " " + event + " " + payload);
        });
  }
  // Empties the list as it returns it, so each check sees just the events since the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

TEST(AppWindows, NewWindowsAreLabelledSizedAndTellTheirFullScreenState) {
  TempHome home;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  Pages pages(app);
  auto window = create_app_window(app, "");
  ASSERT_TRUE(window);
  std::string label = window->label();
  EXPECT_TRUE(std::regex_match(label, std::regex("window-(0|[1-9][0-9]{0,9})")));
  // Ten digits can spell numbers beyond 32 bits, such as 9999999999, so the pattern alone is not
  // enough. Skipping the seven characters of "window-" leaves the number to compare with the
  // largest uint32_t.
  EXPECT_LE(std::stoull(label.substr(7)), 4294967295ull);
  for (const auto& record : app.window_records()) {
    if (record.label != label) continue;
    EXPECT_EQ(record.width, 1400);
    EXPECT_EQ(record.height, 900);
    EXPECT_EQ(record.min_width, 800);
    EXPECT_EQ(record.min_height, 600);
    EXPECT_EQ(record.title, "");
  }
  EXPECT_EQ(window->url().value(), "plotvane-app://localhost/");
  // Waits for an empty task on the loop, so that work posted before it gets its turn ahead of the
  // check that nothing was sent.
  app.loop().post_and_wait([] {});
  EXPECT_TRUE(pages.take().empty());  // its handler is attached after it took the focus
  app.user_resize(label, 500, 500);   // clamped to the minimum
  app.user_move(label, 10, 10);
  ASSERT_TRUE(window->set_fullscreen(true));  // a resize, as the window system reports it
  app.user_focus("main");                     // focus lost: nothing
  app.user_focus(label);
  // Four events for five actions: the resize and the move report false, the switch to full screen
  // and the regained focus report true, and the lost focus adds nothing.
  EXPECT_EQ(pages.take(),
            (std::vector<std::string>{
                label + " fullscreen-changed false", label + " fullscreen-changed false",
                label + " fullscreen-changed true", label + " fullscreen-changed true"}));
  // The requested width of 500 was raised to the minimum of 800.
  for (const auto& record : app.window_records()) {
    if (record.label == label) {
      EXPECT_EQ(record.width, 800);
    }
  }
}

TEST(AppWindows, PagesThatLeaveTheOriginAreRefused) {
  TempHome home;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  // The four ways out of the origin: a host without a scheme, a full web address, another custom
  // scheme and a script URL.
  for (std::string path :
       {"//evil.test/x", "https://evil.test/x", "plotvane://open", "javascript:alert(1)"}) {
    auto window = create_app_window(app, path);
    EXPECT_FALSE(window) << path;
  }
  // Just the main window is left, so a refused page leaves no half-made window behind.
  EXPECT_EQ(app.windows().size(), 1u);
  auto preview = create_app_window(app, "index.html?preview=1");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->url().value(), "plotvane-app://localhost/index.html?preview=1");
}

TEST(AppWindows, ATemporaryFolderGoesWithItsWindowWithoutFollowingLinks) {
  TempHome home;
  TempDir scratch;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  auto outside = scratch.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.jex") << "keep";
  auto temp = scratch.path() / "preview-123";
  std::filesystem::create_directories(temp / "nested");
  std::ofstream(temp / "preview.jex") << "bytes";
  // A removal that followed this link would delete keep.jex outside the temporary folder.
  std::filesystem::create_directory_symlink(outside, temp / "nested" / "link");
  auto with_temp = create_app_window(app, "index.html?bytes=1", temp);
  auto without = create_app_window(app, "");
  ASSERT_TRUE(with_temp && without);
  // Closing the other window first shows that the folder is tied to its own window and not to just
  // any window being destroyed.
  ASSERT_TRUE(without->destroy());
  EXPECT_TRUE(std::filesystem::exists(temp));
  ASSERT_TRUE(with_temp->destroy());
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.jex"));
  // A temporary path already gone raises nothing.
  auto gone = create_app_window(app, "", scratch.path() / "never-made");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->destroy());
}

TEST(AppWindows, TheMainWindowTellsItsStateOnResizeMoveAndFocus) {
  TempHome home;
  RunningApp running{shell::Builder()};
  shell::App& app = running.app();
  // The main window comes with the app instead of through create_app_window, so its handler is
  // attached by hand here.
  watch_main_window(*app.get_window("main"));
  Pages pages(app);
  app.user_resize("main", 1000, 800);
  app.user_move("main", 1, 1);
  EXPECT_EQ(pages.take(), (std::vector<std::string>{"main fullscreen-changed false",
                                                    "main fullscreen-changed false"}));
}

}  // namespace
}  // namespace plotvane::app
