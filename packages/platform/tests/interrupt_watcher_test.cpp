/*
 * Each test starts the helper program through start_watched, sends its process a signal and checks
 * how that process ended and what it left on disk. The helper prints the temporary file's path,
 * the pid of its own child and then "ready"; start_watched reads the lines in that order. The
 * helper's mode argument picks the ending expected: death by the signal, exit code 130, or a
 * normal exit after a cancel flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "plotvane/platform/child_process.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::process_alive;
using testing::read_line;
using testing::ScratchDir;

struct Watched {
  // This handle stays open for the whole test, so the process can be signalled, read and waited
  // for.
  ChildProcess process;
  std::filesystem::path temp_file;
  pid_t grandchild;
};

Watched start_watched(const char* mode, const ScratchDir& dir) {
  ChildOptions options;
  options.program = testing::helper("watcher_child");
  options.args = {mode, dir.path()};
  options.stdout_mode = StreamMode::pipe;
  auto child = ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().message());
  Watched w{std::move(*child), {}, 0};
  w.temp_file = read_line(w.process);
  w.grandchild = std::stoi(read_line(w.process));
  // The helper prints this line last, once its files and child exist, so a signal sent after this
  // return finds them all in place.
  if (read_line(w.process) != "ready") throw std::runtime_error("helper not ready");
  return w;
}

TEST(InterruptWatcher,
     ASignalRemovesListedFilesWithTheirJournalsKillsListedGroupsAndEndsLikeTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    auto w = start_watched("reraise", dir);
    ASSERT_TRUE(std::filesystem::exists(w.temp_file));
    ::kill(w.process.pid(), sig);
    auto status = w.process.wait();
    ASSERT_TRUE(status);
    // The helper calls exit(1) when its child dies, so a kind of exited here means that call
    // overtook the watcher.
    EXPECT_EQ(status->kind, ExitStatus::Kind::signaled) << sig;
    EXPECT_EQ(status->signal, sig);
    EXPECT_FALSE(std::filesystem::exists(w.temp_file)) << sig;
    EXPECT_FALSE(std::filesystem::exists(w.temp_file.native() + "-journal")) << sig;
    // The grandchild is not a child of this test and cannot be waited for, so its death is polled
    // for up to 300 times 10 ms, 3 seconds.
    for (int i = 0; i < 300 && process_alive(w.grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(w.grandchild)) << sig;
  }
}

TEST(InterruptWatcher, ExitsWith130WhenTheProgramAsksForIt) {
  ScratchDir dir;
  auto w = start_watched("exit130", dir);
  ::kill(w.process.pid(), SIGINT);
  auto status = w.process.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, ExitStatus::Kind::exited);
  EXPECT_EQ(status->code, 130);
  EXPECT_FALSE(std::filesystem::exists(w.temp_file));
}

TEST(InterruptWatcher, ARegisteredCancelFlagKeepsTheProcessAlive) {
  ScratchDir dir;
  auto w = start_watched("cancel", dir);
  ::kill(w.process.pid(), SIGINT);
  EXPECT_EQ(read_line(w.process), "cancelled");
  auto status = w.process.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace plotvane::platform
