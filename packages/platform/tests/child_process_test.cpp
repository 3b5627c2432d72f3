/*
 * Runs real shells and sleepers to check how child processes are started, fed, waited for,
 * signalled and ended. Most tests build their options with shell(), hand them to run() or
 * ChildProcess::spawn(), and compare the exit status, the captured output or what /proc shows.
 * Tests about descendants have the script write pids to a scratch folder or to stdout, and those
 * must be complete before they are read. Processes that are not direct children cannot be waited
 * for here, so they are polled with process_alive(). Guard structs kill leftover processes when an
 * assertion returns early.
 */
#include "plotvane/platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plotvane/platform/child_subreaper.h"
#include "plotvane/platform/file_lock.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::process_alive;
using testing::read_line;
using testing::ScratchDir;

// Leaves stdin at its default; a test that feeds input or holds the child at a read sets
// stdin_mode to pipe itself. Both output streams are captured.
ChildOptions shell(std::string script) {
  ChildOptions options;
  options.program = "sh";
  options.args = {"-c", std::move(script)};
  options.stdout_mode = StreamMode::pipe;
  options.stderr_mode = StreamMode::pipe;
  return options;
}

// Waits up to 20 s for `file` to appear with something in it.
bool written_soon(const std::filesystem::path& file) {
  // Tests for content and not mere existence, because a shell redirection creates the file before
  // the command writes to it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (testing::read_file(file).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits up to a few seconds for `pid` (not our child) to disappear.
bool gone_soon(pid_t pid) {
  // 300 polls of 10 ms give about 3 s. The separate check afterwards also counts a process that
  // vanished during the last sleep.
  for (int i = 0; i < 300 && process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !process_alive(pid);
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  auto exited = run(shell("exit 7"));
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->status.kind, ExitStatus::Kind::exited);
  EXPECT_EQ(exited->status.code, 7);
  // $$ is the shell's own pid, so the shell dies from the signal and must be reported as signaled,
  // not as an exit code.
  auto killed = run(shell("kill -TERM $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.kind, ExitStatus::Kind::signaled);
  EXPECT_EQ(killed->status.signal, SIGTERM);
}

TEST(ChildProcess, AMissingProgramIsAnErrorValue) {
  ScratchDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Row {
    std::string program;
    std::string message;
  };
  const Row rows[] = {
      {"plotvane-no-such-program", "No such file or directory (os error 2)"},
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {(dir / "not-executable").string(), "Permission denied (os error 13)"},
  };
  // A failed start must come back from spawn() itself with the system's error, not later as an
  // exit code of a child that did start.
  for (const auto& row : rows) {
    ChildOptions options;
    options.program = row.program;
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child) << row.program;
    EXPECT_EQ(child.error().message(), row.message) << row.program;
  }
  // The program exists here, so the same "No such file" text can only come from the missing
  // working folder.
  ChildOptions bad_folder = shell("true");
  bad_folder.working_dir = dir / "no-such-folder";
  auto child = ChildProcess::spawn(bad_folder);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, GetsExactlyTheGivenEnvironmentFolderAndPriority) {
  ScratchDir dir;
  // Field 19 of /proc/self/stat is the nice value. cut reads its own entry and inherits the value
  // from the shell, and its name holds no space that would shift the fields. The expected 10
  // assumes that the tests themselves run at nice 0.
  auto options = shell("env | sort; pwd; cut -d' ' -f19 /proc/self/stat; ulimit -c");
  options.program = "/bin/sh";
  options.environment = std::vector<std::string>{"ONLY=this"};
  options.working_dir = dir.path();
  options.priority = ProcessPriority::below_normal;
  options.core_dumps = CoreDumps::off;
  auto result = run(options);
  ASSERT_TRUE(result) << result.error().message();
  // sh itself adds PWD; nothing of ours gets through.
  const auto real = std::filesystem::canonical(dir.path()).string();
  // The folder shows up twice, once in PWD from env and once from pwd; then come the nice value 10
  // and the core size limit 0.
  EXPECT_EQ(result->stdout_text, "ONLY=this\nPWD=" + real + "\n" + real + "\n10\n0\n");
}

TEST(ChildProcess, StartsWithDefaultSignalsAnEmptyMaskAndNoDescriptorsOfOurs) {
  // Give the child reasons to inherit something: a blocked signal, the two signals our
  // programs ignore, an open lock file and a pipe.
  sigset_t blocked, old;
  // A blocked mask and ignored signals both survive exec, so unless the spawn resets them the
  // child would show non-zero SigBlk and SigIgn lines.
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto old_size_limit = std::signal(SIGXFSZ, SIG_IGN);
  ScratchDir dir;
  auto lock = FileLock::acquire(dir / "held.lock", LockKind::exclusive, LockWait::wait);
  ASSERT_TRUE(lock);
  auto result = run(shell(
      "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  // Restored before the result is checked, since a failing ASSERT returns at once and would leave
  // the changed signal state to later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, old_pipe);
  std::signal(SIGXFSZ, old_size_limit);
  ASSERT_TRUE(result);
  // fd 3 is the folder that ls itself opens to list /proc/self/fd.
  EXPECT_EQ(result->stdout_text, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0 1 2 3 ");
}

// A mebibyte exceeds the usual pipe capacity, so run() has to serve all three streams together. If
// it wrote the whole input first, cat would block on a full stdout and stop reading, and both
// sides would wait forever. The script's final wait keeps the shell until the background stderr
// writer is done.
TEST(ChildProcess, RunFeedsAndDrainsAMebibyteEachWayWithoutDeadlock) {
  const std::string input(1 << 20, 'i');
  // Echoes stdin to stdout and writes as much to stderr at the same time.
  auto options = shell("head -c 1048576 /dev/zero | tr '\\0' e >&2 & cat; wait");
  options.stdin_mode = StreamMode::pipe;
  auto result = run(options, input, 20s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->timed_out);
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->stdout_text, input);
  EXPECT_EQ(result->stderr_text, std::string(1 << 20, 'e'));
}

// The 4 MiB of input cannot fit in the pipe, so writing fails once the read end is closed. That
// must only end the feeding: the 300000 bytes of output and exit code 4 still have to arrive.
TEST(ChildProcess, RunKeepsDrainingWhenTheChildClosesItsStdinEarly) {
  auto options = shell("exec 0<&-; head -c 300000 /dev/zero | tr '\\0' o; exit 4");
  options.stdin_mode = StreamMode::pipe;
  auto result = run(options, std::string(4 << 20, 'i'), 20s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status.code, 4);
  EXPECT_EQ(result->stdout_text.size(), 300000u);
}

TEST(ChildProcess, RunSurvivesAChildThatStopsReadingHalfWayThroughItsInput) {
  // The child goes away in the middle of our write: the write comes back short and
  // SIGPIPE must not end this process.
  for (int round = 0; round < 20; ++round) {
    // Where the write stands when the child leaves depends on timing, so the case is repeated 20
    // times to meet different interleavings.
    auto options = shell("head -c 100000 >/dev/null; exit 3");
    options.stdin_mode = StreamMode::pipe;
    auto result = run(options, std::string(4 << 20, 'i'), 20s);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status.code, 3);
  }
}

// The sleeper inherits the shell's stdout, so the pipe stays open for 30 s unless the whole group
// is killed. Finishing within 5 s therefore shows that more than the shell was ended. Output read
// before the time-out is kept, which is how the test learns the sleeper's pid.
TEST(ChildProcess, RunKillsTheGroupWhenTheTimeOutPasses) {
  auto options = shell("sleep 30 & echo $!; wait");
  const auto start = std::chrono::steady_clock::now();
  auto result = run(options, {}, 300ms);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(result->status.kind, ExitStatus::Kind::signaled);
  EXPECT_EQ(result->status.signal, SIGKILL);
  const pid_t grandchild = std::stoi(result->stdout_text);
  EXPECT_TRUE(gone_soon(grandchild));
}

// An ignored signal stays ignored across exec, so in the second script the sleeper ignores SIGTERM
// as well as the shell.
TEST(ChildProcess, AnOwnerGoingOutOfScopeKillsTheChildAndItsGrandchildren) {
  // One child leaves at SIGTERM; the other ignores it and needs SIGKILL.
  for (const char* script :
       {"sleep 30 & echo $!; wait", "trap '' TERM; sleep 30 & echo $!; wait; wait"}) {
    pid_t child_pid, grandchild;
    {
      auto child = ChildProcess::spawn(shell(script));
      ASSERT_TRUE(child);
      child_pid = child->pid();
      // Reading the pid line first makes sure that the trap is set and the sleeper has started
      // before the owner goes out of scope.
      grandchild = std::stoi(read_line(*child));
    }
    EXPECT_FALSE(process_alive(child_pid)) << script;  // reaped, not a zombie
    EXPECT_TRUE(gone_soon(grandchild)) << script;
  }
}

TEST(ChildProcess, AChildEndsWhenItsStarterIsKilled) {
  // The starter runs the child from a thread of its own (as a job runner does) and is
  // killed while both run: nothing may stop the child but its own death signal.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(report[0]);
    std::thread runner([&] {
      ChildOptions options;
      options.program = "sleep";
      options.args = {"60"};
      auto child = ChildProcess::spawn(options);
      const pid_t pid = child ? child->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      // Waiting keeps both the owner object and this thread alive. If the owner left its scope it
      // would kill the child itself, and on Linux a parent-death signal is tied to the thread that
      // created the child, so the thread's end could trigger it too early.
      if (child) (void)child->wait();
    });
    runner.join();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  // A failed spawn is reported as -1. This must be ruled out before the guard below exists,
  // because kill(-1, SIGKILL) would signal every process we may signal.
  ASSERT_GT(child, 0);
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() { ::kill(pid, SIGKILL); }
  } kill_at_end{child};
  ASSERT_TRUE(process_alive(child));
  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  int status = 0;
  // Reaps the starter, which is our direct child. The sleeper was the starter's child, so it can
  // only be polled.
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  EXPECT_TRUE(gone_soon(child));
}

// A shell that starts three sleepers, one in its group and two in sessions of their own (one
// of them orphaned at once), writes their pids to <dir>/group, <dir>/session and
// <dir>/orphan once they are in place, then runs `then`.
ChildOptions starts_three_sleepers(const ScratchDir& dir, const std::string& then) {
  // The sleepers use /dev/null for their streams, so they do not hold open the pipes that run()
  // reads. "exec sleep" keeps the pid that $$ has just written, and setsid takes two of them out
  // of the shell's process group.
  std::string script =
      "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > D/group.part\n"
      "setsid sh -c 'echo $$ > D/session; exec sleep 600' </dev/null >/dev/null 2>&1 &\n"
      "(setsid sh -c 'echo $$ > D/orphan; exec sleep 600' </dev/null >/dev/null 2>&1 &)\n"
      "mv D/group.part D/group\n"
      "while [ ! -s D/session ] || [ ! -s D/orphan ]; do sleep 0.01; done\n";
  const std::string folder = dir.path().string();
  // Each "D" before a slash becomes the folder. The search resumes behind the inserted text, so a
  // folder name that itself contains "D/" is not replaced again.
  for (auto at = script.find("D/"); at != std::string::npos;
       at = script.find("D/", at + folder.size()))
    script.replace(at, 1, folder);
  // `then` is appended after the replacement, so callers must write full paths in it.
  return shell(script + then);
}

// Call this only once the script is past its waiting loop: std::stoi throws on a file that is
// still empty.
std::vector<pid_t> sleeper_pids(const ScratchDir& dir) {
  std::vector<pid_t> pids;
  for (const char* name : {"group", "session", "orphan"})
    pids.push_back(std::stoi(testing::read_file(dir / name)));
  return pids;
}

// Ends what a failing test would leave running.
struct KillAllAtEnd {
  std::vector<pid_t> pids;
  ~KillAllAtEnd() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  }
};

// Two of the sleepers left the process group through setsid, so a signal to the group alone would
// miss them. The pids are checked once, without polling, because they must be gone by the time
// run() returns.
TEST(ChildProcess, WhatTheChildStartedEndsBeforeItsEndIsReported) {
  ScratchDir dir;
  auto options = starts_three_sleepers(dir, "exit 5");
  auto result = run(options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status.code, 5);
  KillAllAtEnd kill_at_end{sleeper_pids(dir)};
  for (pid_t pid : kill_at_end.pids) EXPECT_FALSE(process_alive(pid)) << pid;
}

TEST(ChildProcess, WhatTheChildStartedEndsWithinTwoSecondsOfAKilledStarter) {
  ScratchDir dir;
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // The runner thread stays in wait() so that the child is still owned and running when the
    // starter is killed; a SIGKILL gives the starter no chance to clean up.
    std::thread runner([&] {
      auto child = ChildProcess::spawn(
          starts_three_sleepers(dir, "echo $$ > " + (dir / "child").string() + "; exec sleep 600"));
      if (child) (void)child->wait();
    });
    runner.join();
    ::_exit(0);
  }
  KillAllAtEnd kill_at_end;
  // "child" is written by the part that follows the script's waiting loop, so once it has content
  // the three sleeper files are complete too.
  ASSERT_TRUE(written_soon(dir / "child"));
  kill_at_end.pids = sleeper_pids(dir);
  kill_at_end.pids.push_back(std::stoi(testing::read_file(dir / "child")));
  for (pid_t pid : kill_at_end.pids) ASSERT_TRUE(process_alive(pid)) << pid;
  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  // One 2 s budget is shared by all four processes, not granted to each in turn.
  const auto killed = std::chrono::steady_clock::now();
  for (pid_t pid : kill_at_end.pids) {
    while (process_alive(pid) && std::chrono::steady_clock::now() - killed < 2s)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(pid)) << pid;
  }
}

// The signal goes to pid(), while the program prints its own $$, which must equal process_group().
// Reading the first lines proves that the trap is set before the signal is sent. The loop sleeps
// only 10 ms at a time because a shell runs a trap only after its foreground command has ended.
TEST(ChildProcess, SignalsSentToItReachTheProgramWhichLeadsItsGroup) {
  auto child = ChildProcess::spawn(
      shell("trap 'echo usr1; exit 3' USR1; echo $$; ps -o pgid= -p $$ | tr -d ' '; "
            "while :; do sleep 0.01; done"));
  ASSERT_TRUE(child);
  const std::string program = read_line(*child);
  EXPECT_EQ(program, std::to_string(child->process_group()));
  EXPECT_EQ(read_line(*child), program);
  ASSERT_EQ(::kill(child->pid(), SIGUSR1), 0);
  EXPECT_EQ(read_line(*child), "usr1");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

// Counterpart of the test in which the same three sleepers must be gone: with handed_over they
// have to survive the end of run(), so the guard has real work here.
TEST(ChildProcess, AHandedOverChildLeavesWhatItStartedRunning) {
  ScratchDir dir;
  auto options = starts_three_sleepers(dir, "exit 0");
  options.descendants = Descendants::handed_over;
  auto result = run(options);
  ASSERT_TRUE(result) << result.error().message();
  KillAllAtEnd kill_at_end{sleeper_pids(dir)};
  for (pid_t pid : kill_at_end.pids) EXPECT_TRUE(process_alive(pid)) << pid;
}

// The shell blocks in read until its stdin closes. A time-out is a successful result that holds no
// status, distinct from an error. Once wait_for() has seen the end, try_wait() must still give the
// same code.
TEST(ChildProcess, WaitForTimesOutThenSeesTheEnd) {
  auto options = shell("read line; exit 3");
  options.stdin_mode = StreamMode::pipe;
  auto reader = ChildProcess::spawn(options);
  ASSERT_TRUE(reader);
  auto early = reader->wait_for(100ms);
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  EXPECT_FALSE(reader->try_wait()->has_value());
  reader->close_stdin();
  auto late = reader->wait_for(5s);
  ASSERT_TRUE(late && late->has_value());
  EXPECT_EQ((*late)->code, 3);
  EXPECT_EQ(reader->try_wait()->value().code, 3);
}

// child_has_ended() may only look: after it reports the end, try_wait() must still be able to
// collect exit code 4. Once that has reaped the child, the same query fails with ECHILD.
TEST(ChildProcess, AnEndedChildIsSeenWithoutBeingReaped) {
  auto options = shell("read line; exit 4");
  options.stdin_mode = StreamMode::pipe;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  auto running = child_has_ended(child->pid());
  ASSERT_TRUE(running) << running.error().message();
  EXPECT_FALSE(*running);
  child->close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto seen = child_has_ended(child->pid());
    ASSERT_TRUE(seen) << seen.error().message();
    ended = *seen;
    if (!ended) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ended);
  auto status = child->try_wait();  // still there to reap
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->code, 4);
  auto reaped = child_has_ended(child->pid());
  ASSERT_FALSE(reaped);
  EXPECT_EQ(reaped.error().code(), ECHILD);
}

TEST(ChildProcess, ADetachedChildHoldsNoneOfOurPipesAndOutlivesItsOwner) {
  ScratchDir dir;
  // The detached child reports its streams and session, then lingers.
  ChildOptions options;
  options.program = "sh";
  options.args = {"-c", "ls -l /proc/self/fd/ > " + (dir / "fds").string() +
                            "; ps -o sid= -p $$ > " + (dir / "sid.part").string() + "; mv " +
                            (dir / "sid.part").string() + " " + (dir / "sid").string() +
                            "; exec sleep 30"};
  // Only a pid comes back, with no owner object whose destructor would end the process, so the
  // guard below has to kill it.
  auto pid = spawn_detached(options);
  ASSERT_TRUE(pid) << pid.error().message();
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() { ::kill(pid, SIGKILL); }
  } kill_at_end{*pid};
  // The shell writes the other reports before it moves "sid" in place.
  ASSERT_TRUE(written_soon(dir / "sid"));
  const auto fds = testing::read_file(dir / "fds");
  EXPECT_EQ(fds.find("pipe:"), std::string::npos) << fds;
  EXPECT_NE(fds.find("0 -> /dev/null"), std::string::npos) << fds;
  EXPECT_NE(fds.find("1 -> " + (dir / "fds").string()), std::string::npos) << fds;
  // Compares the session the shell saw itself in with the one the system reports for the pid; the
  // next check makes sure it is not our own session.
  EXPECT_EQ(std::stoi(testing::read_file(dir / "sid")), ::getsid(*pid));
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  EXPECT_TRUE(process_alive(*pid));

  ChildOptions missing;
  missing.program = "plotvane-no-such-program";
  auto failed = spawn_detached(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

// Our children, from each thread's list.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  // Linux lists children per thread, so the lists of all our threads have to be joined.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream list(testing::read_file(task.path() / "children"));
    for (pid_t pid; list >> pid;) out.push_back(pid);
  }
  return out;
}

// Killing $PPID must make wait() report SIGKILL, so the process we wait for is the program's
// parent and not the program. With that keeper gone nobody ends the sleepers, and the subreaper
// has to receive them. It lives inside the loop, so it is no longer active after the last row.
TEST(ChildSubreaper, EndsWhatAKilledOrStoppedKeeperLeftAndLeavesOurOwnChildren) {
  // The program kills its keeper, or stops it (we then kill it): its sleepers, and the
  // program itself, come back to us.
  struct Row {
    const char* then;
    bool we_kill;
  } rows[] = {{"kill -KILL $PPID; exec sleep 600", false}, {"kill -STOP $PPID; exit 0", true}};
  // A child from before the subreaper, which end_adopted_children() must leave alone in both
  // rounds.
  auto own = ChildProcess::spawn(shell("exec sleep 600"));
  ASSERT_TRUE(own);
  for (const Row& row : rows) {
    ScratchDir dir;
    ChildSubreaper subreaper;
    ASSERT_TRUE(child_subreaper_active());
    auto child = ChildProcess::spawn(starts_three_sleepers(dir, row.then));
    ASSERT_TRUE(child);
    if (row.we_kill) {
      ASSERT_TRUE(written_soon(dir / "orphan"));
      auto ended = child->wait_for(500ms);
      ASSERT_TRUE(ended && !*ended) << row.then;  // a stopped keeper never ends alone
      ASSERT_TRUE(child->kill());
    }
    auto status = child->wait();
    ASSERT_TRUE(status) << row.then;
    EXPECT_EQ(status->signal, SIGKILL) << row.then;
    KillAllAtEnd kill_at_end{sleeper_pids(dir)};
    // They must still be alive here, otherwise the check after end_adopted_children() would prove
    // nothing about that call.
    for (pid_t pid : kill_at_end.pids) EXPECT_TRUE(process_alive(pid)) << row.then;
    // Three is a lower bound, since the program itself can come back along with its three
    // sleepers.
    EXPECT_GE(end_adopted_children(), 3u) << row.then;
    for (pid_t pid : kill_at_end.pids) EXPECT_FALSE(process_alive(pid)) << row.then;
    // The list also shows ended children that nobody has reaped, so equality demands that the
    // adopted ones were collected as well as killed.
    EXPECT_EQ(our_children(), std::vector<pid_t>{own->pid()}) << row.then;
  }
  EXPECT_FALSE(child_subreaper_active());
  EXPECT_TRUE(process_alive(own->pid()));
}

}  // namespace
}  // namespace plotvane::platform
