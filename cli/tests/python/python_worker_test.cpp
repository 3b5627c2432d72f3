// The worker run's decision table, with small shell scripts standing in for the
// interpreter, and the embedded package compared with its source files.
#include "python/python_worker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "python/local_python.h"
#include "python/worker_package.h"
#include "support/file_text.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs run_python_worker against shell scripts written for each test and checks the JSON or error
// text it returns, how long it takes and what it leaves behind. The fixture points the process's
// TMPDIR at a private folder, so an empty folder after a run shows that the work folders are gone.
// A test builds a script with interpreter(), passes the resulting ReadyRuntime on, and gives
// limits or an inputs callback where the case needs them. Two tests stand apart from the fixture:
// one compares the embedded package with its source folder, the other checks the strict base64
// decoder.
class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(PLOTVANE_CLI_TEST_TMP) + "/worker-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaces the X's of `pattern` in place, so the path is valid for use only after the
    // call.
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    // nullopt records that the variable was unset, which TearDown must tell apart from an empty
    // value.
    saved_tmpdir_ = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Stand-in interpreters compile nothing: no cache folder for the worker's byte-code.
    std::ofstream(root_ / "no-cache");
    // The path names a regular file, so creating a folder beneath it fails.
    setenv("XDG_CACHE_HOME", (root_ / "no-cache").c_str(), 1);
  }
  // The environment belongs to the whole test process, so it is put back before the folder it
  // names is deleted; later tests would otherwise inherit a TMPDIR that no longer exists.
  void TearDown() override {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root_);
  }
  // A stand-in interpreter: a shell script with `body`.
  ReadyRuntime interpreter(const std::string& body) {
    // The counter gives each script its own name (python-1, python-2), so one test can make
    // several without overwriting an earlier one.
    fs::path script = root_ / ("python-" + std::to_string(++scripts_));
    // The temporary stream closes at the end of this statement. The script is then complete and no
    // longer open for writing when it is started; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ReadyRuntime ready;
    ready.interpreter_path = script;
    return ready;
  }
  // Scripts and the tests' record files lie directly in root_, outside tmp, so they do not count
  // as leftovers.
  bool work_folders_gone() { return fs::is_empty(root_ / "tmp"); }

  fs::path root_;
  int scripts_ = 0;
  std::optional<std::string> saved_tmpdir_;
};

TEST(WorkerPackage, IsEmbeddedByteForByteInPackageOrder) {
  const char* order[] = {"plotvane_shims.py",
                         "mermaid.LICENSE",
                         "mermaid.wasm",
                         "drawing_dxf.py",
                         "drawing_inputs.py",
                         "drawing_job.py",
                         "drawing_patch.py",
                         "drawing_update_input.py",
                         "handler.py",
                         "issue_policy.py",
                         "job_events.py",
                         "job_execution.py",
                         "job_inputs.py",
                         "job_outputs.py",
                         "job_runner.py",
                         "job_workspace.py",
                         "lazy_fonts.py",
                         "local_drawing_rebase.py",
                         "mermaid_render.py",
                         "model_modules.py",
                         "model_output.py",
                         "patch_validation.py",
                         "prepare_docker_requirements.py",
                         "queued_job.py",
                         "runtime_timing.py",
                         "sandbox_compat.py",
                         "sandbox_guards.py",
                         "sandbox_processes.py",
                         "shim_fonts.py",
                         "shim_ifc_preview.py",
                         "shim_jex_model.py",
                         "shim_model_files.py",
                         "shim_ocp.py",
                         "shim_optional.py",
                         "stack_patch.py",
                         "worker_json.py",
                         "worker_main.py",
                         "worker_process.py"};
  const fs::path source = fs::path(PLOTVANE_CLI_SOURCE_DIR) / "worker" / "package";
  std::size_t count = 0;
  // Adds 1 for a regular file and 0 for a folder. Comparing this count with the embedded one
  // catches a source file that was added but not embedded, which the loop below could not notice.
  for (const auto& entry : fs::directory_iterator(source)) count += entry.is_regular_file();
  ASSERT_EQ(count, kWorkerPackageFileCount);
  for (std::size_t i = 0; i < kWorkerPackageFileCount; ++i) {
    const PackageFile& file = worker_package_files()[i];
    EXPECT_EQ(file.name, order[i]);
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not the contents
    // of, say, the wasm file.
    EXPECT_TRUE(file.bytes == read_all(source / file.name)) << file.name;
  }
}

// With exit status 0, one JSON value is the response unless result.success is the boolean false;
// the text "false" does not count. Output that is not exactly one readable JSON value is wrapped
// as raw_stdout and raw_stderr. With another status, JSON on standard output gives "Python job
// failed" and anything else gives "Python sandbox failed" with the code. A job's own error text
// comes before its standard error.
TEST_F(WorkerRun, DecidesBetweenResponseAndFailureByOutputAndStatus) {
  // A worker ended by a signal is reported as 128 plus the signal's number, so kill -9 gives 128 +
  // 9 = 137.
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> error;  // nullopt: a response
    json response{};
  } cases[] = {
      {"silent", "cat >/dev/null; echo warn >&2; exit 0", std::nullopt,
       json{{"raw_stderr", "warn\n"}, {"raw_stdout", ""}}},
      {"not JSON", "cat >/dev/null; printf 'hello\\n'", std::nullopt,
       json{{"raw_stderr", ""}, {"raw_stdout", "hello\n"}}},
      {"two values", "cat >/dev/null; echo '{}'; echo '{}'", std::nullopt,
       json{{"raw_stderr", ""}, {"raw_stdout", "{}\n{}\n"}}},
      {"blank lines around",
       "cat >/dev/null; printf '\\n\\n {\"result\": {\"success\": true}} \\n\\n'", std::nullopt,
       json{{"result", {{"success", true}}}}},
      {"nested past the limit",
       "cat >/dev/null; head -c 100000 /dev/zero | tr '\\0' '['; head -c 100000 /dev/zero | tr "
       "'\\0' ']'",
       std::nullopt,
       json{{"raw_stderr", ""},
            {"raw_stdout", std::string(100000, '[') + std::string(100000, ']')}}},
      {"success as text", "cat >/dev/null; echo '{\"result\":{\"success\":\"false\"}}'",
       std::nullopt, json{{"result", {{"success", "false"}}}}},
      {"crash", "cat >/dev/null; echo 'Traceback: boom' >&2; exit 1",
       "Python sandbox failed (exit code: 1): Traceback: boom\n"},
      {"success false", "cat >/dev/null; echo '{\"result\":{\"success\":false,\"error\":\"bad\"}}'",
       "Python job failed: bad"},
      {"false without text",
       "cat >/dev/null; echo oops >&2; echo '{\"result\":{\"success\":false}}'",
       "Python job failed: oops\n"},
      {"JSON and exit 3", "cat >/dev/null; echo '{\"result\":{}}'; echo e >&2; exit 3",
       "Python job failed: e\n"},
      {"killed itself", "cat >/dev/null; echo dying >&2; kill -9 $$",
       "Python sandbox failed (exit code: 137): dying\n"},
      {"dies before reading", "echo early >&2; exit 2",
       "Python sandbox failed (exit code: 2): early\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "dies before reading" row exits with this payload unread, so writing it cannot finish.
    // The expected error is still the script's own status 2 and its standard error, not a failed
    // write.
    json big_payload = {{"code", std::string(1 << 20, 'x')}};  // larger than a pipe's buffer
    auto result = run_python_worker(big_payload, interpreter(c.body));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), CliError::Kind::Python);
      EXPECT_EQ(result.error().display(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, c.response);
    }
    EXPECT_TRUE(work_folders_gone());
  }
}

TEST_F(WorkerRun, GivesTheWorkerItsCommandLineEnvironmentAndPackageFolder) {
  // Both variables are set in the tool's own environment and must not reach the worker. The first
  // appears there only when a drawing output is passed, as in the second run below, and then with
  // the passed path.
  setenv("PLOTVANE_PYTHON_DRAWING_OUTPUT", "/from/the/tool", 1);
  setenv("SECRET_OF_THE_TOOL", "x", 1);
  const fs::path record = root_ / "seen";
  // The script saves its standard input to seen.in. The group then writes the working folder, one
  // line per argument, the environment and the number of entries in the sixth argument, the
  // package folder. pwd runs first, so the first line of the record is the working folder.
  auto ready = interpreter("cat > \"" + record.string() +
                           ".in\"; { pwd; for a in \"$@\"; do echo \"arg:$a\"; done; env; "
                           "ls \"$6\" | wc -l; } > \"" +
                           record.string() + "\"; echo '{}'");
  auto no_output = run_python_worker(json{{"b", 1}, {"a", "é"}}, std::move(ready));
  ASSERT_TRUE(no_output.has_value()) << no_output.error().display();
  std::string seen = read_all(record);
  // nlohmann::json keeps object keys sorted, so b and a arrive as a and b. The é travels as UTF-8
  // rather than as an escape, and no newline follows the object.
  EXPECT_EQ(read_all(record.string() + ".in"), "{\"a\":\"é\",\"b\":1}");
  EXPECT_EQ(seen.find("PLOTVANE_PYTHON_DRAWING_OUTPUT"), std::string::npos);
  EXPECT_EQ(seen.find("SECRET_OF_THE_TOOL"), std::string::npos);
  // The newline at the end of each text makes the match cover the whole value: 870 would not match
  // 8700.
  for (const char* expected :
       {"arg:-I\n", "arg:-B\n", "arg:-u\n", "arg:-c\n", "PYTHONUNBUFFERED=1\n",
        "PYTHON_SANDBOX_DEV=1\n", "PYTHONDONTWRITEBYTECODE=1\n",
        "PYTHON_SANDBOX_MAX_RUNTIME_SECONDS=870\n"}) {
    EXPECT_NE(seen.find(expected), std::string::npos) << expected;
  }
  // The package folder holds the package's files and the worker's tmp folder.
  EXPECT_NE(seen.find("\n" + std::to_string(kWorkerPackageFileCount + 1) + "\n"),
            std::string::npos);
  EXPECT_NE(seen.find(std::string("arg:") + std::string(kWorkerBootstrap)), std::string::npos);
  const std::string cwd = seen.substr(0, seen.find('\n'));
  // The two arguments must follow each other, which ties the working folder, the package folder
  // and the script's location to one path.
  EXPECT_NE(seen.find("arg:" + cwd + "\narg:" + cwd + "/worker_main.py\n"), std::string::npos);
  EXPECT_NE(seen.find("\nTMPDIR=" + cwd + "/tmp\n"), std::string::npos);
  // The worker's drawing updates serialise there too, never in the system's /tmp.
  EXPECT_NE(seen.find("\nPLOTVANE_SANDBOX_TMP=" + cwd + "/tmp\n"), std::string::npos);

  // The redirection truncates the record, so the search below sees the second run's environment
  // alone. The script opens none of the rebase paths.
  auto with_output = run_python_worker(
      json::object(), interpreter("cat >/dev/null; env > \"" + record.string() + "\"; echo '{}'"),
      fs::path("/out/drawing.jex"), RebasePaths{"/b", "/c", "/d"});
  ASSERT_TRUE(with_output.has_value());
  EXPECT_NE(read_all(record).find("PLOTVANE_PYTHON_DRAWING_OUTPUT=/out/drawing.jex\n"),
            std::string::npos);
  // TearDown does not know these two variables, so the test clears them itself.
  unsetenv("PLOTVANE_PYTHON_DRAWING_OUTPUT");
  unsetenv("SECRET_OF_THE_TOOL");
  EXPECT_TRUE(work_folders_gone());
}

TEST_F(WorkerRun, StopsAWorkerThatHangsOrFloodsItsOutput) {
  WorkerLimits limits;
  limits.timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  // Both sleeps inherit the script's output streams. Ending just the shell would leave the pipes
  // open for 30 seconds, so the 10-second bound below shows that the run does not wait for them.
  auto hung = run_python_worker(json::object(), interpreter("cat >/dev/null; sleep 30 & sleep 30"),
                                std::nullopt, std::nullopt, limits);
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().display(),
            "Python sandbox worker exceeded the maximum runtime and was terminated.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  WorkerLimits small;
  small.max_stdout_bytes = 1 << 20;
  // yes prints without end and the default timeout still applies, so it is the 1 MiB limit that
  // has to stop this run.
  auto flood = run_python_worker(json::object(), interpreter("cat >/dev/null; exec yes"),
                                 std::nullopt, std::nullopt, small);
  ASSERT_FALSE(flood.has_value());
  EXPECT_EQ(flood.error().display(), "Python sandbox output exceeded 2147483648 bytes");

  // Standard error is drained while it floods, and only its tail is kept for the text.
  auto noisy = run_python_worker(
      json::object(),
      interpreter(
          "cat >/dev/null; head -c 5000000 /dev/zero | tr '\\0' a >&2; echo tail >&2; exit 1"));
  ASSERT_FALSE(noisy.has_value());
  const std::string text = noisy.error().display();
  // The kept tail is 4096 bytes: 4091 of the letter a plus the 5 bytes of "tail" and its newline.
  EXPECT_TRUE(text.ends_with(std::string(4091, 'a') + "tail\n")) << text.substr(0, 80);
  EXPECT_EQ(text.size(), std::string("Python sandbox failed (exit code: 1): ").size() + 4096);
  EXPECT_TRUE(work_folders_gone());
}

TEST_F(WorkerRun, GivesThePayloadOnlyOnceItsInputsAreMadeAndStopsTheWorkerWhenTheyFail) {
  // The inputs stand for the job's base, made while the worker starts: the worker reads
  // its payload, then looks for them.
  const fs::path made = root_ / "made";
  const fs::path ran = root_ / "ran";
  // cat returns at the end of the input, so `ran` appears once the payload's stream has closed.
  // When the inputs fail, the worker must therefore be stopped before its input is closed; closing
  // alone would let cat finish and create the file.
  const std::string looks = "cat >/dev/null; touch \"" + ran.string() + "\"; if [ -e \"" +
                            made.string() + "\" ]; then echo '{\"seen\":true}'; else echo '{}'; fi";
  struct Case {
    const char* name;
    bool inputs_fail;
    bool interpreter_missing;
    std::optional<std::string> error;  // nullopt: the worker saw the inputs
  } cases[] = {
      {"made", false, false, std::nullopt},
      {"failed", true, false, "I/O error: copy failed"},
      {"failed, and the worker cannot start", true, true, "I/O error: copy failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous row would make this one pass or fail for the wrong reason.
    fs::remove(made);
    fs::remove(ran);
    int calls = 0;
    PayloadInputs inputs = [&]() -> CliResult<void> {
      ++calls;
      if (c.inputs_fail) return fail(CliError::io_message("copy failed"));
      // The temporary stream closes here, so the file exists before the callback reports success
      // and the payload is sent.
      std::ofstream(made).put('x');
      return {};
    };
    ReadyRuntime runtime = interpreter(looks);
    if (c.interpreter_missing) runtime.interpreter_path = root_ / "no-python";
    auto result = run_python_worker(json{{"code", "pass"}}, std::move(runtime), std::nullopt,
                                    std::nullopt, {}, inputs);
    // The callback runs once even when the interpreter is missing, and in that row its error is
    // reported in place of the failed start.
    EXPECT_EQ(calls, 1);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), *c.error);
      EXPECT_FALSE(fs::exists(ran)) << "the worker never got its payload";
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, json({{"seen", true}}));
    }
    EXPECT_TRUE(work_folders_gone());
  }
}

// Whether `pid` runs (a zombie does not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads "pid (name) state ...", and the name may itself contain spaces or parentheses.
  // Searching from the end finds the closing one: in "42 (a) b) S 1" the state S stands two
  // characters after it. A process that is gone has no file, so the text is empty and the answer
  // is false.
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// Our children, from each thread's list.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  // Linux lists a child under the thread that created it, so reading the main thread's list alone
  // could miss some.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) out.push_back(pid);
  }
  return out;
}

TEST_F(WorkerRun, EndsAJobThatStopsOrKillsItsKeeperWithAllItStarted) {
  // $PPID of the stand-in is its keeper. Each job notes the pid of a sleeper in a session of
  // its own that holds the job's output streams (or not).
  const std::string sleeper = "setsid sleep 600 & echo $! > \"" + (root_ / "pid").string() + "\"; ";
  struct Case {
    const char* name;
    std::string body;
    // Rows with 900s must end well before it, so the 15-second bound shows that the keeper's stop
    // or death was noticed. In the 1s row the timeout itself ends the run.
    std::chrono::milliseconds timeout;
    std::string error;
  } cases[] = {
      {"stops its keeper and answers", "cat >/dev/null; kill -STOP $PPID; echo '{}'", 900s,
       "Python sandbox failed (exit code: 137): "},
      {"stops its keeper, a sleeper holds the streams",
       "cat >/dev/null; " + sleeper + "kill -STOP $PPID; exit 0", 1s,
       "Python sandbox worker exceeded the maximum runtime and was terminated."},
      {"kills its keeper, a sleeper holds the streams",
       "cat >/dev/null; " + sleeper + "kill -KILL $PPID; exec sleep 600", 900s,
       "Python sandbox failed (exit code: 137): "},
      {"kills its keeper, its sleeper does not hold the streams",
       "cat >/dev/null; setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > \"" +
           (root_ / "pid").string() + "\"; kill -KILL $PPID; exec sleep 600",
       900s, "Python sandbox failed (exit code: 137): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row starts no sleeper, so the file's presence tells the checks below whether there
    // is one to look for.
    fs::remove(root_ / "pid");
    WorkerLimits limits;
    limits.timeout = c.timeout;
    const auto start = std::chrono::steady_clock::now();
    auto result =
        run_python_worker(json::object(), interpreter(c.body), std::nullopt, std::nullopt, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.error);
    if (fs::exists(root_ / "pid")) {
      const pid_t pid = std::stoi(read_all(root_ / "pid"));
      EXPECT_FALSE(running(pid)) << "the sleeper outlived the run";
      // Reached only when the expectation above has failed; it keeps a sleeper from lingering for
      // ten minutes.
      if (running(pid)) ::kill(pid, SIGKILL);
    }
    // An ended child that nobody has waited for would still be listed, so an empty list also shows
    // that the run reaped what it started.
    EXPECT_EQ(our_children(), std::vector<pid_t>{});
    EXPECT_TRUE(work_folders_gone());
  }
}

TEST_F(WorkerRun, ReportsAnInterpreterThatCannotStart) {
  ReadyRuntime missing;
  missing.interpreter_path = root_ / "no-python";
  auto result = run_python_worker(json::object(), std::move(missing));
  ASSERT_FALSE(result.has_value());
  // Only the start of the message is fixed here, and the system's text for a missing file is part
  // of it.
  EXPECT_TRUE(result.error().display().starts_with(
      "Failed to spawn Python sandbox worker: No such file or directory"))
      << result.error().display();
  EXPECT_TRUE(work_folders_gone());
}

TEST(StrictBase64, AcceptsOnlyPaddedStandardText) {
  EXPECT_EQ(decode_base64_strict("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(decode_base64_strict(""), "");
  using Kind = Base64Error::Kind;
  // The rows cover a length that is no multiple of four, padding before the end, the URL
  // alphabet's - and _, and leftover bits. In "aGl=" the third symbol gives four bits to the
  // output and two to nothing; l has value 37, binary 100101, so those two are not zero, while the
  // k of "aGk=" has 36, binary 100100.
  const std::pair<const char*, Kind> refused[] = {
      {"aGVsbG8", Kind::length}, {"aGVsbG8=x", Kind::length}, {"aG=k", Kind::symbol},
      {"a-_b", Kind::symbol},    {"aGk=aGk=", Kind::symbol},  {"aGl=", Kind::last_symbol}};
  for (const auto& [bad, kind] : refused) {
    auto decoded = decode_base64_strict(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error().kind, kind) << bad;
  }
  // 108 is the character code of l, and the offset counts from zero.
  EXPECT_EQ(decode_base64_strict("aGl=").error().message, "Invalid last symbol 108, offset 2.");
}

}  // namespace
}  // namespace plotvane::cli
