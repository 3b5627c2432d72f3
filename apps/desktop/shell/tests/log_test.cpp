/*
 * Checks the application's real logging options twice: once in effect, by logging through the
 * plugin and reading back both the captured records and the log file, and once as plain data. The
 * logger is shared by the whole process, so the first test resets it before and after itself to
 * keep its levels from leaking into other tests.
 */
#include "plotvane/shell/log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "entry/run.h"
#include "plotvane/shell/plugins.h"
#include "running_app.h"

namespace plotvane::shell {
namespace {

TEST(Logging, LibraryTargetsAreHeldToWarnAndTheApplicationLogsInfo) {
  plotvane::testing::TempHome home;
  Logger::global().reset();
  auto options = plotvane::app::desktop_log_options();
  // Turns off only the console output; the log file is still written and is checked below.
  options.to_stdout = false;
  auto app = Builder().plugin(log_plugin(options)).build(plotvane::testing::test_context());
  ASSERT_TRUE(app);
  LogCapture capture;
  log_warn("http_client", "warned");
  log_info("http_client", "hidden");
  // A level set for a target also holds for names below it, joined with "::".
  log_info("http_client::pool", "hidden below the target too");
  // This target is not in the list of held-back ones, so the general Info level applies.
  log_info("native_lib", "entry");
  log_info("native_lib::menu", "module");
  log(Level::Debug, "native_lib", "debug is below Info");
  log_warn("window_backend", "backend warned");
  log_info("shell", "hidden");
  std::vector<std::string> seen;
  for (const auto& record : capture.records()) seen.push_back(record.target + ":" + record.message);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"http_client:warned", "native_lib:entry",
                                      "native_lib::menu:module", "window_backend:backend warned"}));
  // The log file of the application's log folder gets the same lines.
  auto file = home.path() / "XDG_STATE_HOME" / "com.harvolin.plotvane" / "logs" / "Plotvane.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("WARN http_client: warned"), std::string::npos);
  // One search covers the three suppressed Info messages, since each of them contains this word.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  Logger::global().reset();
}

TEST(Logging, TheSixLibraryTargetsAreListedInOrder) {
  auto options = plotvane::app::desktop_log_options();
  std::vector<std::string> names;
  for (const auto& [target, level] : options.targets) {
    EXPECT_EQ(level, Level::Warn);
    names.push_back(target);
  }
  // The order is compared too, so adding or moving a target in the options means changing this
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"http_client", "http1", "http2", "task_pools", "shell",
                                             "window_backend"}));
  EXPECT_EQ(options.level, Level::Info);
  EXPECT_EQ(options.file_name, "Plotvane.log");
}

}  // namespace
}  // namespace plotvane::shell
