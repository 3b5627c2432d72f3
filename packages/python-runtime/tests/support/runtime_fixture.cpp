/*
 * Gives the runtime tests their surroundings on disk and a helper process to talk to. Paths come
 * from environment variables, with values compiled in as the fallback. A profile is gathered in
 * memory, and nothing reaches the disk until write() stores the files and derives their manifest
 * hashes from the same bytes. Helper output collects in one buffer that is cut into lines on
 * demand, and finish() ends the conversation by closing the helper's stdin before waiting. Failed
 * set-up steps such as a spawn or a file write are thrown as std::runtime_error.
 */
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"

namespace plotvane::runtime::testing {

namespace fs = std::filesystem;

namespace {
fs::path env_path(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? fs::path(value) : fs::path(built_in);
}

platform::TempDir make_temp() {
  fs::path base = env_path("PLOTVANE_TEST_TMP", PLOTVANE_TEST_TMP);
  if (base.empty()) base = platform::temp_dir();
  fs::create_directories(base);
  auto dir = platform::TempDir::create(base, "runtime-XXXXXX");
  if (!dir) throw std::runtime_error(dir.error().message());
  return std::move(*dir);
}
}  // namespace

TempFolder::TempFolder() : dir_(make_temp()) {}

fs::path standin_uv() {
  return env_path("PLOTVANE_RUNTIME_STANDIN_UV", PLOTVANE_RUNTIME_STANDIN_UV);
}
fs::path helper(std::string_view name) {
  return env_path("PLOTVANE_RUNTIME_HELPERS", PLOTVANE_RUNTIME_HELPERS) / std::string(name);
}
fs::path test_python() {
  return env_path("PLOTVANE_TEST_PYTHON", PLOTVANE_TEST_PYTHON);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it runs at least once, even with a deadline of
  // zero, and once more after the last sleep.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256_of(std::string_view bytes) {
  return platform::sha256_hex(bytes);
}

std::string ProfileBuilder::validation_script() {
  // The call is recorded before the arguments are checked, so a refused call leaves its record
  // too. The record goes two levels above the first argument: "f/project/check.py" gives
  // "f/validation-call.json".
  return R"(import json, os, pathlib, sys
args = sys.argv[1:]
record = pathlib.Path(args[0]).parent.parent / "validation-call.json"
record.write_text(json.dumps({"argv": sys.argv, "flags": [sys.flags.isolated, sys.flags.dont_write_bytecode],
                              "env": dict(os.environ)}))
if len(args) != 3 or not args[2].isdigit():
    print("bad arguments: %r" % (args,), file=sys.stderr)
    sys.exit(3)
for done in range(1, 4):
    print("PLOTVANE_SETUP_PROGRESS {\"completed\": %d, \"total\": 3}" % done, flush=True)
print("checked schema " + args[2], flush=True)
)";
}

ProfileBuilder::ProfileBuilder(fs::path folder, std::string fingerprint)
    : folder_(std::move(folder)) {
  // Builders made without a fingerprint all share this one, so tests that need two different
  // profiles must pass their own.
  if (fingerprint.empty()) fingerprint = std::string(64, 'a');
  manifest_ = {{"schemaVersion", 2},
               {"fingerprint", fingerprint},
               {"target", "x86_64-unknown-linux-gnu"},
               {"pythonVersion", "3.11"},
               {"expectedSchema", 7},
               {"executable", "uv"}};
  // The defaults go through file() like a test's own files, so a later call with the same relative
  // path replaces the content.
  file("pyproject.toml", "[project]\nname = \"sandbox\"\nversion = \"1\"\n");
  file("uv.lock", "version = 1\n");
  file("verify-python-sandbox.py", validation_script());
  file("desktop-sandbox-profile.py", "PROFILE = 'desktop'\n");
  file("worker/worker_main.py", "print('worker')\n");
}

ProfileBuilder& ProfileBuilder::file(const std::string& relative, std::string_view bytes) {
  files_[relative] = std::string(bytes);
  return *this;
}

std::string ProfileBuilder::write() {
  fs::create_directories(folder_);
  nlohmann::ordered_json listed = nlohmann::ordered_json::object();
  for (const auto& [relative, bytes] : files_) {
    write_file(join_manifest_path(folder_, relative), bytes);
    // The hash comes from the bytes in memory, so a test that alters a file on disk after write()
    // gets a mismatch with the manifest.
    listed[relative] = sha256_of(bytes);
  }
  // A "uv" that is already there stays, which lets a test place its own and lets write() run
  // twice, since copy_file fails on an existing target. It is not added to the listed files.
  if (!fs::exists(folder_ / "uv")) {
    fs::copy_file(standin_uv(), folder_ / "uv");
  }
  if (!custom_files_) manifest_["files"] = listed;
  std::string text = manifest_.dump(2) + "\n";
  write_file(folder_ / "manifest.json", text);
  return text;
}

namespace {
platform::ChildProcess spawn_helper(std::vector<std::string> args) {
  platform::ChildOptions options;
  options.program = helper("runtime_user").string();
  options.args = std::move(args);
  options.stdin_mode = platform::StreamMode::pipe;
  options.stdout_mode = platform::StreamMode::pipe;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}
}  // namespace

HelperProcess::HelperProcess(std::vector<std::string> args)
    : child_(spawn_helper(std::move(args))) {}

std::string HelperProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are served before the clock and the pipe are looked at, so lines already
    // received still come out after the helper has ended. A last piece without a line feed is
    // never returned.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline || !child_.stdout_pipe()) return "";
    pollfd p{child_.stdout_pipe().get(), POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to the deadline check while the helper is
    // silent.
    if (::poll(&p, 1, 100) == 0) continue;
    std::atomic<bool> never{false};
    char buffer[4096];
    std::size_t got = 0;
    auto r = platform::read_pipe(child_.stdout_pipe().get(), buffer, got, never);
    if (!r || *r != platform::PipeRead::data) {
      // Closing the pipe is how wait_for tells the end of the output from a blank line, since
      // next_line returns "" for both.
      child_.stdout_pipe().reset();
      return "";
    }
    pending_.append(buffer, got);
  }
}

std::string HelperProcess::wait_for(std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers all lines: each read gets only the time that is left, so a helper that
    // keeps printing other lines cannot extend the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    std::string line = next_line(left);
    if (line.empty() && !child_.stdout_pipe()) return "";
    if (line.starts_with(prefix)) return line;
  }
}

int HelperProcess::finish() {
  // This must precede the wait: a helper that holds on until its stdin ends would otherwise never
  // exit.
  child_.close_stdin();
  auto status = child_.wait();
  // A failed wait also gives -1, not just an end by a signal.
  if (!status || status->kind != platform::ExitStatus::Kind::exited) return -1;
  return status->code;
}

}  // namespace plotvane::runtime::testing
