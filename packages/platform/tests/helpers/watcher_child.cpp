// Test helper: starts the interrupt watcher, creates a listed temporary file (with an
// SQLite journal beside it) and a child process group, then waits for a signal.
//   watcher_child reraise|exit130|cancel <folder>
// Prints the temporary file's path and the child's pid on one line each, then
// "ready". In cancel mode it prints "cancelled" once the flag is set and exits 0.
// Otherwise it waits for its child and calls exit(1) as soon as the watcher's cleanup
// has killed it, as a program would that reports its child's death, while the cleanup
// is still removing a listed folder of many files: the watcher's ending must win.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/interrupt_watcher.h"
#include "plotvane/platform/temp_files.h"

using namespace plotvane::platform;

int main(int argc, char** argv) {
  auto& watcher = InterruptWatcher::start();
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  if (mode == "exit130") watcher.set_exit_mode(InterruptExit::code_130);
  auto file = TempFile::create(argv[2], "watched_XXXXXX.tmp");
  if (!file) return 1;
  // As SQLite leaves it beside a database in the middle of a transaction.
  std::fclose(std::fopen((file->path().native() + "-journal").c_str(), "w"));
  const std::filesystem::path folder = std::filesystem::path(argv[2]) / "many";
  std::filesystem::create_directory(folder);
  for (int i = 0; i < 3000; ++i) std::fclose(std::fopen((folder / std::to_string(i)).c_str(), "w"));
  cleanup::add_path(folder);
  ChildOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  sleeper.stdout_mode = StreamMode::pipe;
  auto child = ChildProcess::spawn(sleeper);
  if (!child) return 1;
  std::printf("%s\n%d\n", file->path().c_str(), static_cast<int>(child->pid()));

  std::atomic<bool> cancelled{false};
  if (mode == "cancel") {
    auto registration = watcher.register_cancel(cancelled);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("cancelled\n");
    return 0;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // The end of the child's output is its death; reading it waits on nothing of ours.
  char byte;
  while (::read(child->stdout_pipe().get(), &byte, 1) > 0) {
  }
  std::exit(1);
}
