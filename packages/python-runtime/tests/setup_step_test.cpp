// Setup steps over real children scripted by the tests: kept output lines, what a step leaves
// running, exit texts, stream edge cases, cancellation and the tree kill, a grandchild holding the
// pipes, the time-out, and the progress lines.
#include "plotvane/runtime/setup_step.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// Everything after the script becomes the script's own arguments, so what a test appends to `args`
// later is read there as sys.argv[1] and up.
StepCommand python_step(const std::string& script) {
  StepCommand command;
  command.program = testing::test_python().string();
  command.args = {"-c", script};
  return command;
}

std::string numbered(int from, int to, const std::string& word = "line") {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (!out.empty()) out += "\n";
    out += word + " " + std::to_string(i);
  }
  return out;
}

// For tests that never cancel: the flag stays false and outlives the blocking call, so the result
// can only come from the step itself or from its limits.
std::expected<void, RuntimeError> run_step(const StepCommand& command,
                                           const LineMapper& mapper = {},
                                           const ProgressSink& sink = {}) {
  std::atomic<bool> cancel{false};
  return run_setup_step(command, cancel, mapper, sink);
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent).
bool ended(pid_t pid) {
  // A killed process does not vanish at once, so this polls for about two seconds (100 rounds of
  // 20 ms) before it reports a survivor.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one to trust. The state letter follows one space later: in "12 (python3) Z 1" it is
    // the Z.
    auto close = text.rfind(')');
    // A process that goes away between the open and the read leaves an empty text. The npos test
    // catches that before `close + 2` could wrap around.
    if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The script may not have created or filled the file yet, so a missing file or a failed parse is
// tried again for about two seconds (200 rounds of 10 ms). Zero means that no pid was found, and
// callers must not signal it.
pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(SetupStep, CancelFlagSetBeforeTheCallStartsNothing) {
  // A start would fail on the missing program and answer so; the cancel answers first.
  StepCommand command;
  command.program = "/nonexistent/uv";
  std::atomic<bool> cancel{true};
  auto r = run_setup_step(command, cancel, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Python setup was cancelled");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::cancelled);
}

// No child ran, so the text ends with the system's error. A step that did run and printed nothing
// still gets a line feed after its exit code, as the "silent exit 2" row below shows.
TEST(SetupStep, MissingProgramGivesTheStartMessageWithoutLines) {
  StepCommand command;
  command.program = "/nonexistent/uv";
  auto r = run_step(command);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot start Python setup: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::step_failed);
}

TEST(SetupStep, FailureMessagesCarryTheKeptLines) {
  struct Row {
    std::string name;
    std::string script;
    std::string expected;  // empty: success
  };
  // One carriage return before a line feed belongs to the line end, so "b\r\r\n" keeps one of its
  // two, and "last\r" without a line feed keeps its own. Signal 9 is reported as 128 + 9 = 137.
  // The rows with invalid UTF-8 go on to print far more than a pipe buffer holds (over 200 kB in
  // the first). The child can reach its own exit code only if the stream is still drained after
  // its lines are no longer kept.
  const std::vector<Row> rows = {
      {"silent exit 2", "import sys; sys.exit(2)", "Python setup exited with exit code: 2\n"},
      {"exit 0 with stderr", "import sys; print('warning', file=sys.stderr); sys.exit(0)", ""},
      {"more than 30 lines and success", "for i in range(100): print(i)", ""},
      {"CRLF and a last line without a line feed",
       "import sys; sys.stdout.buffer.write(b'a\\r\\nb\\r\\r\\nlast\\r'); sys.exit(1)",
       "Python setup exited with exit code: 1\na\nb\r\nlast\r"},
      {"death by a signal", "import os, signal; print('x', flush=True); os.kill(os.getpid(), 9)",
       "Python setup exited with exit code: 137\nx"},
      {"a line that is not UTF-8 ends that stream only",
       "import sys\n"
       "sys.stdout.buffer.write(b'good 1\\n\\xff bad\\n')\n"
       "sys.stdout.flush()\n"
       "for i in range(20000): sys.stdout.write('after %d\\n' % i)\n"
       "sys.stdout.flush()\n"
       "print('err 1', file=sys.stderr)\n"
       "sys.exit(3)",
       "Python setup exited with exit code: 3\ngood 1\nerr 1"},
      {"a line that is not UTF-8, more output and exit 0 is a success",
       "import sys\n"
       "sys.stdout.buffer.write(b'\\xfe\\n')\n"
       "for i in range(50000): sys.stdout.write('more output %d\\n' % i)\n",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = run_step(python_step(row.script));
    if (row.expected.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not read
      // from a successful result.
      EXPECT_TRUE(r) << r.error();
    } else {
      // An assertion rather than an expectation: error() must not be read from a result that holds
      // a value, so the test stops at this row.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.expected);
    }
  }
}

TEST(SetupStep, KeepsTheLastThirtyLinesAndEndsWhatTheStepLeftRunning) {
  // The child prints 40 lines with pauses and leaves a grandchild in a session of its own
  // that holds both pipes and would print 35 more lines a little later: it ends with the
  // step, so the result comes at once, with the child's last thirty lines.
  const std::string script =
      "import subprocess, sys, time\n"
      "for i in range(1, 41):\n"
      "    print('line %d' % i, flush=True)\n"
      "    time.sleep(0.005)\n"
      "time.sleep(0.2)\n"
      "subprocess.Popen([sys.executable, '-c', \"import time\\ntime.sleep(0.4)\\n"
      "for i in range(1, 36): print('late %d' % i, flush=True)\\ntime.sleep(60)\"],"
      " start_new_session=True)\n"
      "sys.exit(2)\n";
  std::atomic<bool> cancel{false};
  detail::StepLimits limits;
  // The drain limit lies well above the 10 s checked below. A result that came only because this
  // limit ran out would therefore fail the test.
  limits.drain_limit = 20s;
  const auto started = std::chrono::steady_clock::now();
  auto r = detail::run_setup_step(python_step(script), cancel, {}, {}, limits);
  ASSERT_FALSE(r);
  // Forty lines less the first ten leaves 11 to 40. The 35 late lines would fill all thirty
  // places, so a single one of them read in time would already change this text.
  EXPECT_EQ(r.error(), "Python setup exited with exit code: 2\n" + numbered(11, 40));
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::step_failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SetupStep, CancelWhileRunningEndsChildAndGrandchildren) {
  TempFolder tmp;
  // One grandchild shares the child's session and the other starts its own, so a signal to the
  // child's process group would reach only the first. The pids are written once both run, which
  // makes the file the sign that the whole tree exists.
  const std::string script =
      "import subprocess, sys, time\n"
      "g = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
      "s = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'],"
      " start_new_session=True)\n"
      "open(sys.argv[1], 'w').write('%d %d %d' % (__import__('os').getpid(), g.pid, s.pid))\n"
      "print('started', flush=True)\n"
      "time.sleep(60)\n";
  StepCommand command = python_step(script);
  command.args.push_back((tmp / "pids").string());
  std::atomic<bool> cancel{false};
  // The step blocks this thread, so the cancel has to come from another one. The extra 100 ms
  // leaves the child time to print "started", which the expected message contains. If the file
  // never appears, read_pid gives up and the cancel still follows, so the test cannot hang here.
  std::thread canceller([&] {
    read_pid(tmp / "pids");
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = run_setup_step(command, cancel, {}, {});
  // Joined before the first assertion, because a failed ASSERT returns from the test and
  // destroying a joinable std::thread terminates the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Python setup was cancelled\nstarted");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  std::ifstream in(tmp / "pids");
  pid_t child = 0, grandchild = 0, session = 0;
  in >> child >> grandchild >> session;
  // The pids are checked after the step has returned; `ended` still allows each process a short
  // while to disappear.
  EXPECT_TRUE(ended(child));
  EXPECT_TRUE(ended(grandchild));
  EXPECT_TRUE(ended(session)) << "a descendant in a session of its own survived";
}

TEST(SetupStep, GrandchildHoldingThePipesDoesNotHoldTheStep) {
  TempFolder tmp;
  // The script ends at once with success, but its grandchild inherits stdout and stderr and sleeps
  // for 30 s. Waiting for the end of both pipes would take that long, hence the bound of 6 s
  // below.
  const std::string script =
      "import subprocess, sys\n"
      "s = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'],"
      " start_new_session=True)\n"
      "open(sys.argv[1], 'w').write(str(s.pid))\n";
  StepCommand command = python_step(script);
  command.args.push_back((tmp / "pid").string());
  auto started = std::chrono::steady_clock::now();
  auto r = run_step(command);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r) << r.error();
  EXPECT_LT(took, 6s);
  // Clean-up in case the grandchild still runs. The pid must not be zero here, because kill(0,
  // ...) signals the caller's own process group, which includes the test.
  if (pid_t pid = read_pid(tmp / "pid")) ::kill(pid, SIGKILL);
}

TEST(SetupStep, TimeOutEndsTheChild) {
  std::atomic<bool> cancel{false};
  detail::StepLimits limits;
  limits.time_limit = 1s;
  StepCommand command;
  command.program = "/bin/sh";  // starts in far less than the limit, even on a busy machine
  // `exec` replaces the shell with sleep, so the process that the time-out has to end is the
  // direct child, with no second process behind it.
  command.args = {"-c", "echo waiting; exec sleep 30"};
  auto started = std::chrono::steady_clock::now();
  auto r = detail::run_setup_step(command, cancel, {}, {}, limits);
  // The clock starts before the call, so a shorter time would mean that the step ended before its
  // limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Python setup timed out. Retry when your connection is available.\nwaiting");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::timed_out);
}

TEST(SetupStep, ExitTextIsDecimalOrHexadecimalForExceptionCodes) {
  // The form changes at the top bit: 0x7fffffff is still written in decimal, and 0x80000000 is the
  // first code in hexadecimal, with lower-case digits and no sign.
  const std::vector<std::pair<std::uint32_t, std::string>> rows = {
      {0, "exit code: 0"},
      {2, "exit code: 2"},
      {137, "exit code: 137"},
      {0x7fffffffu, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xC0000005u, "exit code: 0xc0000005"},
      {0xFFFFFFFFu, "exit code: 0xffffffff"}};
  for (const auto& [code, text] : rows) EXPECT_EQ(exit_text(code), text);
}

TEST(SetupStep, ProgressCandidatesAreTheFivePrefixes) {
  // The space after the word is part of the prefix, so "Downloading" alone is refused. Case
  // counts, and the prefix must stand at the very start of the line.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"Downloading numpy", true},          {"Downloaded numpy", true},
      {"Prepared 3 packages", true},        {"Installed 3 packages", true},
      {"PLOTVANE_SETUP_PROGRESS {}", true}, {"Downloading", false},
      {"downloaded numpy", false},          {" Installed x", false},
      {"Resolved 3 packages", false},       {"PLOTVANE_SETUP_PROGRESS", false}};
  for (const auto& [line, candidate] : rows)
    EXPECT_EQ(is_progress_candidate(line), candidate) << line;
}

TEST(SetupStep, ValidationProgressLinesNeedValidCounts) {
  // White space around the object, the order of the keys and an unknown key such as "name" make no
  // difference to the result.
  auto record = parse_setup_progress_line(
      "PLOTVANE_SETUP_PROGRESS  {\"total\": 7, \"completed\": 3, \"name\": \"imports\"}\t\r\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, "validating");
  EXPECT_EQ(record->completed_steps, 2);
  EXPECT_EQ(record->completed_checks, 3u);
  EXPECT_EQ(record->total_checks, 7u);
  EXPECT_FALSE(record->detail);
  EXPECT_FALSE(record->error);
  EXPECT_TRUE(parse_setup_progress_line("PLOTVANE_SETUP_PROGRESS {\"completed\":0,\"total\":1}"));
  // 4294967295 is the largest 32-bit count, and `completed` may equal `total`. One more,
  // 4294967296, is among the refused values below.
  EXPECT_TRUE(parse_setup_progress_line(
      "PLOTVANE_SETUP_PROGRESS {\"completed\":4294967295,\"total\":4294967295}"));

  // A number must be written as an integer: 3.0 and 7e0 are refused although their values are
  // whole. Also refused are a total of zero, more completed than total, and anything after the
  // object.
  for (std::string rest :
       {"{\"completed\": 3, \"total\": 0}", "{\"completed\": 8, \"total\": 7}",
        "{\"completed\": 3.0, \"total\": 7}", "{\"completed\": -1, \"total\": 7}",
        "{\"completed\": 3, \"total\": 7e0}", "{\"completed\": 3, \"total\": 7} x",
        "{\"completed\": 3, \"total\": 7} {}", "[3, 7]", "3", "{\"total\": 7}",
        "{\"completed\": 3, \"total\": 4294967296}", "{\"completed\": \"3\", \"total\": 7}", ""}) {
    EXPECT_FALSE(parse_setup_progress_line("PLOTVANE_SETUP_PROGRESS " + rest)) << rest;
  }
  EXPECT_FALSE(parse_setup_progress_line("PLOTVANE_SETUP_PROGRESS{\"completed\":1,\"total\":2}"));
  EXPECT_FALSE(parse_setup_progress_line("Installed 3 packages"));
}

TEST(SetupStep, MappersTurnLinesIntoRecordsInOrder) {
  const std::string script =
      "print('Resolved 2 packages')\n"
      "print('Downloaded numpy')\n"
      "print('PLOTVANE_SETUP_PROGRESS {\"completed\": 1, \"total\": 2}')\n"
      "print('Installed 2 packages in 5ms')\n"
      "print('PLOTVANE_SETUP_PROGRESS {\"completed\": 2, \"total\": 2}')\n"
      "print('PLOTVANE_SETUP_PROGRESS {\"completed\": 3, \"total\": 2}')\n";
  std::vector<SetupProgress> records;
  // The sink appends to `records` by reference, so the same sink serves all three runs as long as
  // the vector is cleared between them.
  auto sink = [&](SetupProgress p) { records.push_back(std::move(p)); };

  // dependency_progress passes on each candidate line as it stands and does not parse it, so even
  // the impossible count of 3 out of 2 becomes a detail. "Resolved" is no candidate and is
  // dropped.
  ASSERT_TRUE(run_step(python_step(script), dependency_progress, sink));
  std::vector<std::string> details;
  for (const auto& r : records) {
    EXPECT_EQ(r.phase, "dependencies");
    EXPECT_EQ(r.completed_steps, 1);
    details.push_back(r.detail.value_or(""));
  }
  EXPECT_EQ(
      details,
      (std::vector<std::string>{
          "Downloaded numpy", "PLOTVANE_SETUP_PROGRESS {\"completed\": 1, \"total\": 2}",
          "Installed 2 packages in 5ms", "PLOTVANE_SETUP_PROGRESS {\"completed\": 2, \"total\": 2}",
          "PLOTVANE_SETUP_PROGRESS {\"completed\": 3, \"total\": 2}"}));

  records.clear();
  // The same output through the other mapper: only the lines "1 of 2" and "2 of 2" give a record,
  // as "3 of 2" fails the count check and the uv lines lack the prefix.
  ASSERT_TRUE(run_step(python_step(script), parse_setup_progress_line, sink));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].completed_checks, 1u);
  EXPECT_EQ(records[1].completed_checks, 2u);

  records.clear();
  ASSERT_TRUE(run_step(python_step(script), {}, sink));  // the interpreter installation
  EXPECT_TRUE(records.empty());
}

TEST(SetupStep, ProgressRecordsHaveTheirJsonForm) {
  // The comparison is by text, so the order of the keys is fixed as well, and a field without a
  // value is written as null rather than left out.
  EXPECT_EQ(setup_progress_json(setup_progress("checking", 0)),
            "{\"phase\":\"checking\",\"completedSteps\":0,\"completedChecks\":null,"
            "\"totalChecks\":null,\"detail\":null,\"error\":null}");
  auto validating =
      parse_setup_progress_line("PLOTVANE_SETUP_PROGRESS {\"completed\":3,\"total\":7}");
  EXPECT_EQ(setup_progress_json(*validating),
            "{\"phase\":\"validating\",\"completedSteps\":2,\"completedChecks\":3,"
            "\"totalChecks\":7,\"detail\":null,\"error\":null}");
  auto failed = setup_progress("error", 0);
  // The line feed and the quotes must come out escaped, which keeps a message of several lines on
  // one line of JSON.
  failed.error = "Python setup exited with exit code: 2\n\"x\"";
  EXPECT_EQ(setup_progress_json(failed),
            "{\"phase\":\"error\",\"completedSteps\":0,\"completedChecks\":null,"
            "\"totalChecks\":null,\"detail\":null,\"error\":\"Python setup exited with exit code: "
            "2\\n\\\"x\\\"\"}");
}

}  // namespace
}  // namespace plotvane::runtime
