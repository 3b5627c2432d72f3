/*
 * Starts the tool in a throwaway home folder with a rebuilt environment and turns the result into
 * a CliRun. The vector overload wraps its arguments in a default CliInvocation and hands over to
 * the main one, which does the work. Each run creates its own ScratchDir, so what the tool leaves
 * in that home does not carry over to the next run.
 */
#include "support/cli_runner.h"

#include <unistd.h>

#include <cstdlib>

#include "plotvane/platform/child_process.h"

namespace plotvane::cli::testing {

namespace {

std::filesystem::path test_tmp_root() {
  if (const char* dir = std::getenv("PLOTVANE_CLI_TEST_TMP"); dir && *dir) return dir;
#ifdef PLOTVANE_CLI_TEST_TMP
  return PLOTVANE_CLI_TEST_TMP;
#else
  return std::filesystem::temp_directory_path();
#endif
}

// Starts from an empty list and lets only three inherited variables through, so settings of the
// developer's shell cannot change a result. Extra entries are appended, not merged with those
// before them.
std::vector<std::string> hermetic_env(const std::filesystem::path& home,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const auto& entry : platform::current_environment()) {
    if (entry.starts_with("PATH=") || entry.starts_with("LANG=") || entry.starts_with("LC_ALL="))
      env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("TMPDIR=" + (home / "tmp").string());
  for (const auto& e : extra) env.push_back(e);
  return env;
}

}  // namespace

std::filesystem::path cli_binary() {
  if (const char* path = std::getenv("PLOTVANE_CLI"); path && *path) return path;
#ifdef PLOTVANE_CLI_BINARY
  return PLOTVANE_CLI_BINARY;
#else
  return "plotvane-cli";
#endif
}

ScratchDir::ScratchDir() {
  auto root = test_tmp_root();
  std::filesystem::create_directories(root);
  std::string pattern = (root / "cli-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, which is why the pattern is a mutable string and then
  // serves as the path.
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

CliRun run_cli(const CliInvocation& invocation) {
  // Lives until this function returns, so the folders outlast the call that runs the process.
  ScratchDir home;
  for (auto sub : {".config", ".local/share", ".cache", "run", "tmp"}) {
    std::filesystem::create_directories(home.path() / sub);
  }
  platform::ChildOptions options;
  options.program = (invocation.program ? *invocation.program : cli_binary()).string();
  options.argv0 = "plotvane";
  options.args = invocation.args;
  options.environment = hermetic_env(home.path(), invocation.env);
  options.working_dir = invocation.cwd;
  options.stdin_mode =
      invocation.stdin_bytes ? platform::StreamMode::pipe : platform::StreamMode::null;
  options.stdout_mode = platform::StreamMode::pipe;
  options.stderr_mode = platform::StreamMode::pipe;
  auto result =
      platform::run(options, invocation.stdin_bytes.value_or(""), std::chrono::seconds(60));
  CliRun run;
  // Without a result the defaults stand: empty outputs and status -1, which no exit code can
  // equal.
  if (!result) return run;
  run.out = std::move(result->stdout_text);
  run.err = std::move(result->stderr_text);
  // A process killed by signal 9 gives 137, as a shell would report it.
  run.status = result->status.kind == platform::ExitStatus::Kind::exited
                   ? result->status.code
                   : 128 + result->status.signal;
  return run;
}

CliRun run_cli(std::vector<std::string> args) {
  CliInvocation invocation;
  invocation.args = std::move(args);
  return run_cli(invocation);
}

}  // namespace plotvane::cli::testing
