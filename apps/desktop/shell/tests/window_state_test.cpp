/*
 * Starts the shell with the window-state plugin in a temporary home and checks what is written on
 * close and what a later start reads back. Each home is created before the first app and outlives
 * it, so two runs in a row share one data folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "plotvane/shell/plugins.h"
#include "running_app.h"

namespace plotvane::shell {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

std::unique_ptr<RunningApp> start() {
  Builder builder;
  builder.plugin(window_state_plugin());
  return std::make_unique<RunningApp>(std::move(builder));
}

WindowRecord main_record(App& app) {
  for (auto& record : app.window_records()) {
    if (record.label == "main") return record;
  }
  // Without a window labelled main the caller gets a default-constructed record, not an error.
  return {};
}

TEST(WindowState, SavedOnCloseAndRestoredPerLabel) {
  TempHome home;
  {
    auto running = start();
    App& app = running->app();
    app.user_resize("main", 1000, 700);
    app.user_move("main", 40, 50);
    ASSERT_TRUE(app.get_window("main")->set_fullscreen(true));
    app.user_close("main");
    // Waits for the end of the run before the file is read; a hung run stops the test here.
    ASSERT_TRUE(running->wait_for_end(std::chrono::seconds(5)));
  }
  auto file = home.data_dir() / ".window-state.json";
  std::ifstream in(file);
  auto saved = nlohmann::json::parse(in);
  EXPECT_EQ(saved["main"]["width"], 1000.0);
  EXPECT_EQ(saved["main"]["fullscreen"], true);
  EXPECT_EQ(saved["main"].size(), 8u);  // size, position and the four flags
  {
    auto running = start();
    auto record = main_record(running->app());
    // The size set before going fullscreen comes back, together with the fullscreen flag.
    EXPECT_EQ(record.width, 1000);
    EXPECT_EQ(record.height, 700);
    EXPECT_EQ(record.x, 40);
    EXPECT_EQ(record.y, 50);
    EXPECT_TRUE(record.fullscreen);
  }
}

TEST(WindowState, ADamagedFileIsIgnored) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  // The JSON breaks off before the width's value, so the start must fall back to 1400 by 900.
  std::ofstream(home.data_dir() / ".window-state.json") << "{\"main\": {\"width\": ";
  auto running = start();
  auto record = main_record(running->app());
  EXPECT_EQ(record.width, 1400);
  EXPECT_EQ(record.height, 900);
  EXPECT_FALSE(record.fullscreen);
}

}  // namespace
}  // namespace plotvane::shell
