// Runs the built plotvane-cli as users do: a real process with its own argv,
// environment, working folder and standard input bytes; collects both outputs and the
// exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plotvane::cli::testing {

struct CliRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit code, or 128 + signal when killed by one
};

struct CliInvocation {
  std::vector<std::string> args;  // after the program name
  // Extra "NAME=value" entries on top of a hermetic base (HOME and XDG_* in a temp
  // folder, PATH kept, PLOTVANE_* removed).
  std::vector<std::string> env;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin_bytes;        // absent: /dev/null
  std::optional<std::filesystem::path> program;  // absent: the built binary
};

CliRun run_cli(const CliInvocation& invocation);
CliRun run_cli(std::vector<std::string> args);

// The built binary (PLOTVANE_CLI, else the path compiled in).
std::filesystem::path cli_binary();

// A fresh folder under the build's test temporary folder, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace plotvane::cli::testing
