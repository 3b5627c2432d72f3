// The descendant scan and the tree kill over real process trees, and pipe reads that
// can be abandoned.
#include "plotvane/platform/process_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/pipe_reader.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;

// Polls for about two seconds (100 rounds of 20 ms), as a killed process does not vanish at once.
// A stat file that cannot be read counts as ended, and so does a zombie, which stays listed until
// its parent reaps it.
bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold ')' or spaces, so the state is counted from
    // the last one: in "42 (a) b) Z 1" it is the letter two places further on.
    auto close = text.rfind(')');
    if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ProcessTree, FindsAndKillsDescendantsOutsideTheGroup) {
  // The child starts one grandchild in its group and one in a session of its own
  // (which itself starts a great-grandchild), then prints their pids.
  ChildOptions options;
  options.program = "/usr/bin/python3";
  options.args = {
      "-c",
      "import subprocess, sys, time\n"
      "a = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
      "b = subprocess.Popen([sys.executable, '-c', 'import subprocess, sys, time;"
      " c = subprocess.Popen([sys.executable, \"-c\", \"import time; time.sleep(60)\"]);"
      " print(c.pid, flush=True); time.sleep(60)'], start_new_session=True,"
      " stdout=subprocess.PIPE)\n"
      "c = b.stdout.readline().decode().strip()\n"
      "print(a.pid, b.pid, c, flush=True)\n"
      "time.sleep(60)\n"};
  options.stdout_mode = StreamMode::pipe;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  std::string text;
  char buffer[256];
  std::atomic<bool> abandon{false};
  // The line may arrive in several pieces, so they are joined until the newline. Its arrival also
  // shows that all three descendants have started, since their pids are printed last.
  while (text.find('\n') == std::string::npos) {
    std::size_t got = 0;
    auto r = read_pipe(child->stdout_pipe().get(), buffer, got, abandon);
    ASSERT_TRUE(r && *r == PipeRead::data);
    text.append(buffer, got);
  }
  std::istringstream in(text);
  pid_t a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  auto found = descendant_processes(child->pid());
  for (pid_t pid : {a, b, c}) {
    EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end()) << pid;
  }
  // A kill of the child's group alone would miss b and c, because start_new_session put b in a
  // group of its own and c inherited it.
  stop_and_kill_tree(child->pid(), child->process_group());
  // The signaled status shows that the child was killed and did not simply come to the end of its
  // sleep.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, ExitStatus::Kind::signaled);
  for (pid_t pid : {a, b, c}) EXPECT_TRUE(ended(pid)) << pid;
}

TEST(ProcessTree, UnknownProcessHasNoDescendants) {
  // Far above the highest pid that Linux hands out (4194304), so no process can have it.
  EXPECT_TRUE(descendant_processes(999999999).empty());
}

TEST(PipeReader, AbandonsAWaitWithinOneSlice) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> abandon{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    abandon = true;
  });
  char buffer[16];
  std::size_t got = 0;
  auto started = std::chrono::steady_clock::now();
  // The pipe is empty and its write end still open, so only the flag can end this read.
  auto r = read_pipe(fds[0], buffer, got, abandon);
  // Joined before the assertions, because destroying a joinable thread ends the program.
  setter.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PipeRead::abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_EQ(::write(fds[1], "hi", 2), 2);
  ::close(fds[1]);
  // Cleared so that the reads below depend on the pipe alone.
  abandon = false;
  // The writer is already closed, but the bytes left in the pipe come first and the end only on
  // the next read.
  ASSERT_EQ(read_pipe(fds[0], buffer, got, abandon).value(), PipeRead::data);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(read_pipe(fds[0], buffer, got, abandon).value(), PipeRead::end);
  ::close(fds[0]);
}

}  // namespace
}  // namespace plotvane::platform
