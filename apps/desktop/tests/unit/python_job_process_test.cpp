/*
 * Runs real /bin/sh children through run_job_process and checks what comes back: both output
 * streams, the exit code, or an error text. A job is first registered with the registry, whose
 * guard is passed to the run along with the slot that admits it. Cancelling goes through the
 * registry by window and job id and ends in its kill callback. Several tests start a grandchild
 * and write its process id to a file, to prove that the whole tree dies.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_process.h"
#include "plotvane/runtime/sandbox.h"

namespace plotvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;

// The script is passed as one argument, so it needs no quoting beyond the shell's own.
platform::ChildOptions shell(std::string script) {
  platform::ChildOptions command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// Its own registry and a gate that admits four jobs; the tree killer is the real one
// unless a test records kills instead.
struct Jobs {
  std::vector<pid_t> killed;
  bool record_kills = false;
  // The callback uses killed and record_kills, and slot refers to registry, so the members must
  // stay in this order.
  NativeJobRegistry registry{{}, [this](pid_t pid) {
                               if (record_kills) {
                                 killed.push_back(pid);
                               } else {
                                 kill_job_process_tree(pid);
                               }
                             }};
  // The probes return fixed values, so admission does not vary with the machine running the tests.
  JobSlot slot{registry,
               JobProbes{[] { return std::optional<unsigned>(8); }, [] { return 64 * GiB; }}};

  Result<JobProcessOutput> run(const std::string& id, platform::ChildOptions command,
                               std::string_view input = {}, std::uint64_t limit = 30,
                               JobRunTuning tuning = {}) {
    // The guard lives until run_job_process has returned, so the id stays registered for the whole
    // run. Tests that cancel a job call begin themselves, because they need the guard before the
    // run starts.
    auto guard = registry.begin("main", id);
    if (!guard) return fail_with(guard.error());
    return run_job_process(slot, *guard, std::move(command), input, limit, tuning);
  }
};

fs::path temp_folder() {
  const char* root = std::getenv("PLOTVANE_TEST_TMP");
  fs::path base = root ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(base);
  std::string pattern = (base / "jobproc-XXXXXX").string();
  // A fatal assertion cannot be used in a function that returns a value.
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// A file that cannot be opened reads as an empty string, which process_gone and wait_for_pid_file
// both rely on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Whether `pid` is gone (or a zombie nobody has reaped yet), waiting up to 3 s.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 60; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is searched for. The state letter follows two places later: in "42 (sh) Z" the
    // parenthesis is at index 6 and Z at 8.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

pid_t wait_for_pid_file(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    std::string text = read_file(path);
    // The trailing newline shows that the number is complete, so a half-written id is never
    // parsed. After 200 tries of 25 ms, about 5 s, the answer is 0.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(25ms);
  }
  return 0;
}

TEST(JobProcess, FeedsTheInputAndReturnsBothStreamsAndTheExitCode) {
  Jobs jobs;
  // The byte \xff is not valid UTF-8, so this also shows that input and output pass through as raw
  // bytes.
  auto out = jobs.run("j", shell("cat; printf 'warn' >&2; exit 3"), "payload \xff bytes");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "payload \xff bytes");
  EXPECT_EQ(out->stderr_bytes, "warn");
  EXPECT_EQ(out->exit_code, 3);

  // An empty input closes the child's input at once.
  out = jobs.run("k", shell("cat; echo done"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "done\n");
  EXPECT_EQ(out->exit_code, 0);
}

// Field 19 of the stat line is the nice value, inherited by cut from the shell, and is expected to
// be 10. The sandbox environment is applied before the run, so the three ones show what the child
// finally sees.
TEST(JobProcess, RunsBelowNormalPriorityWithTheThreadCapsReplaced) {
  Jobs jobs;
  auto command = shell(
      "echo $OMP_NUM_THREADS $OPENBLAS_NUM_THREADS $MKL_NUM_THREADS; cut -d' ' -f19 "
      "/proc/self/stat");
  runtime::sandbox_child_environment(command);
  auto out = jobs.run("j", command);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "1 1 1\n10\n");
}

// The shell kills itself with signal 9, and 128 + 9 = 137.
TEST(JobProcess, AChildEndedBySignalReportsOneHundredTwentyEightPlusTheSignal) {
  Jobs jobs;
  auto out = jobs.run("j", shell("kill -9 $$"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 137);
}

TEST(JobProcess, TimeLimitsAreOneSecondForZeroAndAtMostNineHundred) {
  EXPECT_EQ(effective_time_limit(0), 1s);
  EXPECT_EQ(effective_time_limit(1), 1s);
  EXPECT_EQ(effective_time_limit(900), 900s);
  EXPECT_EQ(effective_time_limit(901), 900s);
  EXPECT_EQ(effective_time_limit(5000), 900s);

  Jobs jobs;
  fs::path folder = temp_folder();
  const fs::path pid_file = folder / "grandchild";
  const auto started = Clock::now();
  // A limit of 0 is raised to one second, so the run must end between 1 s and 3 s although both
  // sleeps last 60 s. The background sleep must die as well as the shell.
  auto out =
      jobs.run("slow", shell("sleep 60 & echo $! > " + pid_file.string() + "; sleep 60"), {}, 0);
  const auto took = Clock::now() - started;
  EXPECT_EQ(out.error(), kJobTimedOut);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(process_gone(wait_for_pid_file(pid_file)));

  // A child that ends within its limit is not timed out, and the clock starts only after
  // the input was delivered (the child reads slowly on purpose).
  out =
      jobs.run("quick", shell("sleep 0.3; cat > /dev/null; echo ok"), std::string(1 << 20, 'x'), 1);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "ok\n");
  fs::remove_all(folder);
}

TEST(JobProcess, CancelWhileRunningKillsChildAndGrandchildAndReturnsTheKilledExit) {
  Jobs jobs;
  fs::path folder = temp_folder();
  const fs::path pid_file = folder / "grandchild";
  auto guard = jobs.registry.begin("main", "j");
  ASSERT_TRUE(guard.has_value());
  // Cancels only once the grandchild's id is on disk, so the job is surely running and there is a
  // tree to kill.
  std::thread canceller([&] {
    wait_for_pid_file(pid_file);
    jobs.registry.cancel("main", "j");
  });
  auto out = run_job_process(jobs.slot, *guard,
                             shell("sleep 60 & echo $! > " + pid_file.string() + "; wait"), {}, 30);
  canceller.join();
  // Unlike a timeout, a cancel during the run gives a normal result with the exit code of the
  // killed shell, 128 + 9 = 137.
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 128 + SIGKILL);
  EXPECT_TRUE(process_gone(wait_for_pid_file(pid_file)));
  EXPECT_EQ(jobs.slot.active(), 0u);
  fs::remove_all(folder);
}

TEST(JobProcess, AJobCancelledBeforeItsStartFailsAndStartsNothing) {
  Jobs jobs;
  fs::path folder = temp_folder();
  auto guard = jobs.registry.begin("main", "j");
  ASSERT_TRUE(guard.has_value());
  // The id is registered but no process exists yet. The cancel is remembered, so the later run
  // fails before it starts the script and the file is never made.
  jobs.registry.cancel("main", "j");
  auto out =
      run_job_process(jobs.slot, *guard, shell("touch " + (folder / "ran").string()), {}, 30);
  EXPECT_EQ(out.error(), kPythonJobCancelled);
  EXPECT_FALSE(fs::exists(folder / "ran"));
  fs::remove_all(folder);
}

TEST(JobProcess, AnEndedJobLeavesNoProcessIdForALaterCancelToKill) {
  Jobs jobs;
  // Kills are recorded instead of sent, so a wrong one would show up in the list and not hit a
  // real process.
  jobs.record_kills = true;
  auto guard = jobs.registry.begin("main", "j");
  ASSERT_TRUE(guard.has_value());
  ASSERT_TRUE(run_job_process(jobs.slot, *guard, shell("exit 0"), {}, 30).has_value());
  // The id may belong to another process by now.
  jobs.registry.cancel("main", "j");
  EXPECT_TRUE(jobs.killed.empty());
}

TEST(JobProcess, ADescendantHoldingThePipesDelaysTheResultOnlyByTheBoundedDrain) {
  Jobs jobs;
  // A process of its own session escapes the group kill and keeps stdout open.
  const auto started = Clock::now();
  // The script writes the id of the escaped sleep to stderr for the cleanup below. That sleep
  // holds the pipes open for 30 s, so a result within 5 s proves that reading stops without
  // waiting for them to close.
  auto out = jobs.run("j", shell("setsid sleep 30 & echo $! >&2; echo hi"), {}, 30, {50ms, 500ms});
  const auto took = Clock::now() - started;
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "hi\n");
  EXPECT_LT(took, 5s);
  // Ends the escaped sleep, which would otherwise outlive the test.
  if (!out->stderr_bytes.empty()) ::kill(static_cast<pid_t>(std::stol(out->stderr_bytes)), SIGKILL);
}

// Both amounts far exceed what a pipe holds, so the child can finish only if its output is read
// while it runs.
TEST(JobProcess, OneHundredMegabytesOfOutputAreReturnedWhole) {
  Jobs jobs;
  auto out = jobs.run("j", shell("head -c 104857600 /dev/zero; head -c 3000000 /dev/zero >&2"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), 104857600u);
  EXPECT_EQ(out->stderr_bytes.size(), 3000000u);
}

TEST(JobProcess, SpawnAndInputFailuresAreReported) {
  Jobs jobs;
  platform::ChildOptions missing;
  missing.program = "/nonexistent/python";
  // The error text must carry the system's reason, here error 2 for a program that does not exist.
  EXPECT_EQ(jobs.run("a", missing).error(),
            "Failed to spawn Python process: No such file or directory (os error 2)");

  // A child that never reads its input and is gone: the rest of the payload cannot go.
  EXPECT_EQ(jobs.run("b", shell("exec 0<&-; exit 0"), std::string(8 << 20, 'x')).error(),
            "Failed to send Python payload: Broken pipe (os error 32)");
  // Neither failure may keep its place in the slot, or later jobs would find fewer free.
  EXPECT_EQ(jobs.slot.active(), 0u);
}

}  // namespace
}  // namespace plotvane::app
