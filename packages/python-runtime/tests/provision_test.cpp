// Provisioning end to end with the stand-in uv and Debian's python3: the first build's
// records and files, the exact uv command lines and environments, readiness, rebuilds,
// two processes on one data folder, cancellation and a killed builder.
#include "plotvane/runtime/provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/process_tree.h"
#include "plotvane/runtime/profile.h"
#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperProcess;
using testing::ProfileBuilder;
using testing::TempFolder;

// Member order matters: tmp is constructed before the two paths derived from it and destroyed
// after them. Only the profile is written here. The data path is merely named, so a test that
// needs the folder before provisioning starts creates it itself.
struct DataSetup {
  TempFolder tmp;
  fs::path profile = tmp / "profile";
  fs::path data = tmp / "data";
  // The change runs before write, so edits to the manifest end up in the profile on disk. An empty
  // function is skipped and gives the default profile.
  explicit DataSetup(std::function<void(ProfileBuilder&)> change = {}) {
    ProfileBuilder builder(profile);
    if (change) change(builder);
    builder.write();
  }
  LoadedRuntime load() const {
    auto loaded = load_runtime({profile, data});
    EXPECT_TRUE(loaded) << loaded.error();
    return std::move(*loaded);
  }
  void faults(const nlohmann::json& value) const {
    testing::write_file(profile / "uv-standin.json", value.dump());
  }
  // Calls come back in the order they were logged, one JSON object per line. If nothing has run
  // yet the file cannot be opened, the loop ends at once and the result is empty.
  std::vector<nlohmann::json> uv_calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(data / "uv-calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      // A line still being written is not a call yet.
      if (nlohmann::json::accept(line)) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
};

struct Recorder {
  std::vector<SetupProgress> records;
  // The sink holds a pointer to this recorder, so the recorder must outlive every call made
  // through it and must not be moved meanwhile.
  ProgressSink sink() {
    return [this](SetupProgress p) { records.push_back(std::move(p)); };
  }
  // Only neighbouring repeats are merged: checking, waiting, waiting, ready becomes checking,
  // waiting, ready. A phase that came back later would appear twice, so the result still proves
  // the order.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
    }
    return out;
  }
};

// Probes by trying once for the exclusive lock, which a present lease holder makes fail, even one
// in this same process. The acquired lock is a temporary destroyed on return, so the probe does
// not keep the lease.
bool lease_is_free(const fs::path& environment) {
  return platform::FileLock::acquire(environment / ".lease", platform::LockKind::exclusive,
                                     platform::LockWait::try_once)
      .has_value();
}

// Runs the interpreter with the current environment minus PYTHONHOME and PYTHONPATH. Those two
// change where Python finds its library and modules, and the first test sets both to misleading
// values.
std::string run_python(const fs::path& python, const std::string& code) {
  platform::ChildOptions options;
  options.program = python.string();
  options.args = {"-c", code};
  options.environment = std::vector<std::string>{};
  for (const std::string& entry : platform::current_environment()) {
    if (!entry.starts_with("PYTHONHOME=") && !entry.starts_with("PYTHONPATH=")) {
      options.environment->push_back(entry);
    }
  }
  options.stdout_mode = platform::StreamMode::pipe;
  auto r = platform::run(options);
  // A child that cannot start and one that exits with an error give the same marker text, so the
  // caller's comparison with real output fails in both cases.
  return r && r->status.success() ? r->stdout_text : "<failed>";
}

TEST(Provisioning, FirstBuildSendsTheStepsAndLeavesAReadyLeasedVenv) {
  ::setenv("UV_INDEX_URL", "https://example.invalid", 1);
  ::setenv("UV_", "bare", 1);
  ::setenv("UV_CACHE_DIR", "/tmp/uv-cache-kept", 1);
  ::setenv("uv_index_url", "lower-case-kept", 1);
  ::setenv("VIRTUAL_ENV", "/somewhere/venv", 1);
  ::setenv("PYTHONPATH", "/nonexistent/path", 1);
  ::setenv("PYTHONHOME", "/usr", 1);
  DataSetup setup;
  LoadedRuntime runtime = setup.load();
  EXPECT_FALSE(is_runtime_ready(runtime));
  Recorder recorder;
  std::atomic<bool> cancel{false};
  auto ready = ensure_runtime(runtime, cancel, recorder.sink());
  ASSERT_TRUE(ready) << ready.error();

  // No waiting phase appears because nobody else holds the setup lock during this build.
  EXPECT_EQ(recorder.phases(), (std::vector<std::string>{"checking", "python", "dependencies",
                                                         "validating", "ready"}));
  std::vector<std::string> details;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> checks;
  for (const auto& r : recorder.records) {
    if (r.detail) details.push_back(*r.detail);
    // total_checks is read whenever completed_checks is present, so a record must carry both or
    // neither.
    if (r.completed_checks) checks.emplace_back(*r.completed_checks, *r.total_checks);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"Prepared 0 packages in 2ms",
                                               "Installed 0 packages in 3ms"}));
  // The count is sent after each check is done, so it starts at 1 of 3 and there is no record for
  // 0 of 3.
  EXPECT_EQ(checks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(recorder.records.back(), setup_progress("ready", 3));

  // The environment folder is named after the manifest's fingerprint, here 64 times the letter a.
  // The same text is repeated inside ready.json.
  const fs::path env = setup.data / "environments" / std::string(64, 'a');
  EXPECT_EQ(testing::read_file(env / "ready.json"),
            "{\"fingerprint\":\"" + std::string(64, 'a') + "\"}");
  // The temporary name contains the pid of the writing process. This process did the build itself,
  // so its own pid gives the name that must be gone.
  EXPECT_FALSE(fs::exists(env / ("ready.tmp-" + std::to_string(::getpid()))));
  EXPECT_EQ(ready->interpreter_path, env / "environment" / "bin" / "python");
  EXPECT_EQ(ready->worker_path, env / "project" / "worker" / "worker_main.py");
  // sys.prefix shows that the interpreter really runs as the virtual environment and is not just a
  // usable python at that path. The newline comes from print.
  EXPECT_EQ(run_python(ready->interpreter_path, "import sys; print(sys.prefix)"),
            (env / "environment").string() + "\n");
  EXPECT_TRUE(is_runtime_ready(runtime));
  EXPECT_FALSE(lease_is_free(env));
  // Assigning an error destroys the runtime held in ready, and the lease goes with it. That shows
  // the lease lives exactly as long as the returned value.
  ready = std::unexpected(RuntimeError::cancelled("dropped"));
  EXPECT_TRUE(lease_is_free(env));

  auto calls = setup.uv_calls();
  // The count is asserted before indexing. Call 0 is the interpreter install and call 1 the sync,
  // which needs that interpreter.
  ASSERT_EQ(calls.size(), 2u);
  const std::string project = (env / "project").string();
  EXPECT_EQ(calls[0]["argv"],
            nlohmann::json({"--no-config", "--no-progress", "--color", "never", "python", "install",
                            "3.11", "--no-bin", "--no-registry"}));
  EXPECT_EQ(calls[1]["argv"],
            nlohmann::json({"--no-config", "--no-progress", "--color", "never", "sync", "--locked",
                            "--no-dev", "--no-install-project", "--no-build", "--managed-python",
                            "--python", "3.11", "--project", project}));
  for (const auto& call : calls) {
    const auto& env_seen = call["env"];
    // Inherited names starting with upper-case UV_ are dropped, even the bare prefix. UV_CACHE_DIR
    // is the exception, and uv_index_url survives because the match is case-sensitive.
    EXPECT_FALSE(env_seen.contains("UV_INDEX_URL"));
    EXPECT_FALSE(env_seen.contains("UV_"));
    EXPECT_FALSE(env_seen.contains("VIRTUAL_ENV"));
    EXPECT_FALSE(env_seen.contains("PYTHONPATH"));
    EXPECT_FALSE(env_seen.contains("PYTHONHOME"));
    EXPECT_EQ(env_seen["UV_CACHE_DIR"], "/tmp/uv-cache-kept");
    EXPECT_EQ(env_seen["uv_index_url"], "lower-case-kept");
    EXPECT_EQ(env_seen["UV_PYTHON_INSTALL_DIR"], (setup.data / "pythons").string());
    EXPECT_EQ(env_seen["UV_PROJECT_ENVIRONMENT"], (env / "environment").string());
    EXPECT_EQ(env_seen["UV_HTTP_TIMEOUT"], "30");
    EXPECT_EQ(env_seen["UV_HTTP_RETRIES"], "2");
  }

  auto validation = nlohmann::json::parse(testing::read_file(env / "validation-call.json"));
  EXPECT_EQ(validation["argv"],
            nlohmann::json({project + "/verify-python-sandbox.py", project + "/pyproject.toml",
                            project + "/worker/worker_main.py", "7"}));
  EXPECT_EQ(validation["flags"], nlohmann::json({1, 1}));
  EXPECT_EQ(validation["env"]["PYTHONDONTWRITEBYTECODE"], "1");
  EXPECT_FALSE(validation["env"].contains("PYTHONPATH"));
  EXPECT_FALSE(validation["env"].contains("PYTHONHOME"));
  // VIRTUAL_ENV is removed for uv but passes through to the validation step, while the two Python
  // path variables are removed for both.
  EXPECT_EQ(validation["env"]["VIRTUAL_ENV"], "/somewhere/venv");

  // Ready now: only checking and ready, nothing run.
  Recorder again;
  auto second = ensure_runtime(runtime, cancel, again.sink());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(again.phases(), (std::vector<std::string>{"checking", "ready"}));
  // Still the two calls of the first build: the log is added to, so another run of uv would have
  // raised the count.
  EXPECT_EQ(setup.uv_calls().size(), 2u);
}

TEST(Provisioning, PlatformComesRightAfterSync) {
  DataSetup setup(
      [](ProfileBuilder& b) { b.manifest()["pythonPlatform"] = "x86_64-manylinux_2_28"; });
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(ensure_runtime(setup.load(), cancel, {}));
  auto calls = setup.uv_calls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> argv = calls[1]["argv"];
  // Indexes 0 to 3 hold the shared options --no-config, --no-progress, --color and never. The
  // slice from 4 up to 8 therefore starts at sync and shows the platform pair placed before
  // --locked.
  EXPECT_EQ(
      std::vector<std::string>(argv.begin() + 4, argv.begin() + 8),
      (std::vector<std::string>{"sync", "--python-platform", "x86_64-manylinux_2_28", "--locked"}));
}

TEST(Provisioning, ReadinessNeedsTheExactFingerprintAndBothFiles) {
  // The fingerprint ends in an upper-case B so that a marker differing only in letter case can be
  // told apart from the right one.
  DataSetup setup(
      [](ProfileBuilder& b) { b.manifest()["fingerprint"] = std::string(63, 'a') + "B"; });
  LoadedRuntime runtime = setup.load();
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(ensure_runtime(runtime, cancel, {}));
  const fs::path env = environment_dir(runtime);
  ASSERT_TRUE(is_runtime_ready(runtime));
  const std::string good = testing::read_file(env / "ready.json");
  // Each text replaces the marker while the interpreter and worker stay in place, so the marker
  // alone decides. Broken JSON, a wrong type and a wrong shape must read as not ready instead of
  // raising an error.
  const std::vector<std::pair<std::string, std::string>> markers = {
      {"unparsable", "{\"fingerprint\":"},
      {"empty", ""},
      {"a number", "{\"fingerprint\": 5}"},
      {"other letter case", "{\"fingerprint\":\"" + std::string(63, 'a') + "b\"}"},
      {"not an object", "[\"" + std::string(63, 'a') + "B\"]"},
  };
  for (const auto& [name, text] : markers) {
    testing::write_file(env / "ready.json", text);
    EXPECT_FALSE(is_runtime_ready(runtime)) << name;
  }
  // Extra whitespace around the object is accepted, because the marker is parsed and its value
  // compared, not its bytes.
  testing::write_file(env / "ready.json", "  " + good + "\n");
  EXPECT_TRUE(is_runtime_ready(runtime));
  fs::rename(env / "project" / "worker" / "worker_main.py", env / "worker.bak");
  EXPECT_FALSE(is_runtime_ready(runtime)) << "no worker script";
  // The worker is put back before the interpreter is removed, so the last check can fail for one
  // reason only.
  fs::rename(env / "worker.bak", env / "project" / "worker" / "worker_main.py");
  fs::remove(env / "environment" / "bin" / "python");
  EXPECT_FALSE(is_runtime_ready(runtime)) << "no interpreter";
}

TEST(Provisioning, RebuildRemovesReadyFirstAndACancelLeavesNone) {
  DataSetup setup;
  LoadedRuntime runtime = setup.load();
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(ensure_runtime(runtime, cancel, {}));
  const fs::path env = environment_dir(runtime);
  // This makes the runtime unready while ready.json still exists, which is the state in which a
  // rebuild has to remove the old marker itself.
  fs::remove(env / "environment" / "bin" / "python");
  setup.faults({{"delay", 20}, {"only", "python"}, {"extra_lines", {"installing slowly"}}});

  bool ready_gone_when_python_started = false;
  std::thread canceller;
  auto sink = [&](SetupProgress p) {
    // The thread below is assigned once per python record, and assigning over a joinable thread
    // ends the process. The test therefore relies on a single record of that phase.
    if (p.phase != "python") return;
    ready_gone_when_python_started = !fs::exists(env / "ready.json");
    canceller = std::thread([&] {
      // The stand-in's line is out once it starts its delay; the cancel then finds it.
      EXPECT_TRUE(testing::wait_until([&] { return fs::exists(setup.data / "uv-delaying"); }));
      cancel = true;
    });
  };
  auto started = std::chrono::steady_clock::now();
  auto r = ensure_runtime(runtime, cancel, sink);
  // The thread exists only if the python phase was reached. It is joined before the assertion,
  // since an early return with a joinable thread would end the process.
  if (canceller.joinable()) canceller.join();
  ASSERT_FALSE(r);
  // The child's output follows the headline on a new line, also for a cancel.
  EXPECT_EQ(r.error(), "Python setup was cancelled\ninstalling slowly");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(ready_gone_when_python_started);
  EXPECT_FALSE(fs::exists(env / "ready.json"));
  EXPECT_FALSE(is_runtime_ready(runtime));

  // A failed step writes no marker either; the next attempt builds again.
  setup.faults({{"exit_code", 3}, {"only", "sync"}});
  // The flag is still true from the cancelled run and would cancel this one as well.
  cancel = false;
  auto failed = ensure_runtime(runtime, cancel, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Python setup exited with exit code: 3\nerror: failing as told (3)");
  EXPECT_EQ(failed.error().kind(), RuntimeError::Kind::step_failed);
  EXPECT_FALSE(fs::exists(env / "ready.json"));
  fs::remove(setup.profile / "uv-standin.json");
  EXPECT_TRUE(ensure_runtime(runtime, cancel, {}));
  EXPECT_TRUE(is_runtime_ready(runtime));
}

TEST(Provisioning, SecondProcessWaitsThenOnlyLeases) {
  DataSetup setup;
  setup.faults({{"delay", 1.5}, {"only", "sync"}});
  HelperProcess first({"ensure", setup.profile.string(), setup.data.string()});
  // Once the first process reports this phase it is already building, so the call below has to
  // wait for it.
  ASSERT_EQ(first.wait_for("PHASE python"), "PHASE python");

  Recorder recorder;
  std::atomic<bool> cancel{false};
  auto ready = ensure_runtime(setup.load(), cancel, recorder.sink());
  ASSERT_TRUE(ready) << ready.error();
  // No python or dependencies phase: after the wait the second caller finds the runtime ready and
  // goes straight to its lease.
  EXPECT_EQ(recorder.phases(), (std::vector<std::string>{"checking", "waiting", "ready"}));
  std::size_t waits = 0;
  for (const auto& r : recorder.records) waits += r.phase == "waiting";
  // A 1.5 second delay leaves room for about ten records at that pace; three leaves slack for a
  // slow machine.
  EXPECT_GE(waits, 3u);  // about every 150 ms over the first process's build
  EXPECT_EQ(first.wait_for("READY"), "READY");
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(setup.uv_calls().size(), 2u) << "the build ran once";
}

TEST(Provisioning, CancelWhileWaitingForTheSetupLockTouchesNoEnvironment) {
  DataSetup setup;
  // Made here because the helper locks inside this folder before any provisioning has run.
  fs::create_directories(setup.data);
  HelperProcess holder({"setup-lock", setup.data.string()});
  ASSERT_EQ(holder.wait_for("HELD"), "HELD");
  LoadedRuntime runtime = setup.load();
  std::atomic<bool> cancel{false};
  std::atomic<bool> waiting{false};
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    EXPECT_TRUE(testing::wait_until([&] { return waiting.load(); }));
    // The time is taken before the flag is set, so it cannot be later than the cancel. The main
    // thread reads it only after the join, which makes the plain variable free of a race.
    cancelled_at = std::chrono::steady_clock::now();
    cancel = true;
  });
  Recorder recorder;
  auto r = ensure_runtime(runtime, cancel, [&](SetupProgress p) {
    if (p.phase == "waiting") waiting = true;
    recorder.sink()(std::move(p));
  });
  auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Python setup was cancelled");
  EXPECT_LT(ended - cancelled_at, 1s);
  EXPECT_EQ(recorder.phases(), (std::vector<std::string>{"checking", "waiting"}));
  // The call gave up before it got the lock, and environment folders are created only by the
  // holder.
  EXPECT_FALSE(fs::exists(setup.data / "environments"));
  EXPECT_EQ(holder.finish(), 0);
}

TEST(Provisioning, KilledBuilderLeavesNoReadyAndTheNextCallBuilds) {
  DataSetup setup;
  setup.faults({{"delay", 30}, {"only", "sync"}});
  HelperProcess builder({"ensure", setup.profile.string(), setup.data.string()});
  ASSERT_EQ(builder.wait_for("PHASE dependencies"), "PHASE dependencies");
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(setup.data / "uv-delaying"); }));
  // The builder dies; what it started is ended too, as the system would after a crash of
  // the whole session.
  auto started = platform::descendant_processes(builder.process().pid());
  ::kill(builder.process().pid(), SIGKILL);
  for (pid_t pid : started) ::kill(pid, SIGKILL);
  EXPECT_EQ(builder.finish(), -1);

  LoadedRuntime runtime = setup.load();
  EXPECT_FALSE(fs::exists(environment_dir(runtime) / "ready.json"));
  fs::remove(setup.profile / "uv-standin.json");
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(ensure_runtime(runtime, cancel, {}));
  EXPECT_TRUE(is_runtime_ready(runtime));
}

TEST(Provisioning, WriteJsonAtomicallyIsCompactAndUsesThePidTemporary) {
  TempFolder tmp;
  fs::path target = tmp / "ready.json";
  ASSERT_TRUE(write_json_atomically(target, {{"fingerprint", "ab"}, {"n", {1, 2}}}));
  EXPECT_EQ(testing::read_file(target), "{\"fingerprint\":\"ab\",\"n\":[1,2]}");
  ASSERT_TRUE(write_json_atomically(target, {{"fingerprint", "cd"}}));
  EXPECT_EQ(testing::read_file(target), "{\"fingerprint\":\"cd\"}");
  // A single entry in the folder is the target itself, so neither write left its temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A folder in the way of the temporary name proves the name and leaves the target alone.
  fs::path blocker = tmp / ("ready.tmp-" + std::to_string(::getpid()));
  // The file inside keeps the blocking folder non-empty, so a plain remove could not clear it
  // away.
  testing::write_file(blocker / "inside", "x");
  auto r = write_json_atomically(target, {{"fingerprint", "ef"}});
  ASSERT_FALSE(r);
  // Error 17 is what an exclusive create reports when the name is taken; opening a folder for
  // plain writing would give a different error.
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::io);
  EXPECT_EQ(testing::read_file(target), "{\"fingerprint\":\"cd\"}");

  // The byte 0xff is not valid UTF-8, so the value cannot be serialised. This must come back as an
  // error before the target appears.
  auto bad = write_json_atomically(tmp / "x.json", {{"k", std::string("\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(fs::exists(tmp / "x.json"));
}

TEST(Provisioning, LoadFailsWithTheVerificationMessage) {
  TempFolder tmp;
  auto r = load_runtime({tmp / "missing", tmp / "data"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Python setup profile is missing: No such file or directory (os error 2)");
  // The cause is a system error, yet the kind is invalid_profile: callers see a bad profile
  // whatever made it unreadable.
  EXPECT_EQ(r.error().kind(), RuntimeError::Kind::invalid_profile);
}

TEST(Provisioning, DefaultDataFolderFollowsXdgDataHome) {
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // An absolute XDG_DATA_HOME wins. Without it the folder falls back to .local/share under HOME,
  // and a relative value counts as not set.
  EXPECT_EQ(default_runtime_data_dir().value(), fs::path("/xdg/data") / site_host() / "python");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_runtime_data_dir().value(),
            fs::path("/home/someone/.local/share") / site_host() / "python");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::unsetenv("HOME");
  if (!platform::home_dir()) {  // a password entry may still give a home
    EXPECT_EQ(default_runtime_data_dir().error(), "Cannot locate the app's local data directory");
  }
}

}  // namespace
}  // namespace plotvane::runtime
