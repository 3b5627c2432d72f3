// What the CLI benches share: running a program with the bench's own environment, its
// output to a file, timing work, medians of rounds, whole-file reads, and the fatal exit
// that names the bench.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plotvane::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The environment of every program `run` starts (the bench fills it in).
inline std::vector<std::string> g_env;
// Named by `die`; each bench sets it first.
inline std::string g_bench_name = "bench";

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", g_bench_name.c_str(), what.c_str());
  std::exit(1);
}

// Runs `argv` with `g_env`, standard input and error on /dev/null and its output to
// `out`; the exit status (128 + the signal when a signal ended it). With `usage`, the
// program's resource use (its peak resident set the largest of it and the processes it
// waited for).
inline int run(const std::vector<std::string>& argv, const fs::path& out = "/dev/null",
               struct rusage* usage = nullptr) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : g_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + argv[0]);
  int status = 0;
  struct rusage ignored {};
  wait4(pid, &status, 0, usage != nullptr ? usage : &ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Milliseconds `work` took.
template <typename F>
double timed_ms(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds `argv` took; a failing program ends the bench.
inline double timed_run(const std::vector<std::string>& argv) {
  return timed_ms([&] {
    if (const int status = run(argv); status != 0) {
      die(argv[0] + " exited with " + std::to_string(status));
    }
  });
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A venv that reaches the built jexpy and the worker tests' stand-ins, and a copy of the
// tool in `root`/bin with a runtime profile naming that venv beside it.
struct InstalledTool {
  fs::path python;  // the venv's interpreter
  fs::path tool;    // the copied plotvane-cli
};

inline InstalledTool install_tool_with_venv(const fs::path& root, const fs::path& project,
                                            const fs::path& cli) {
  const fs::path venv = root / "venv";
  if (run({"/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
           venv.string()}) != 0) {
    die("venv");
  }
  InstalledTool out{venv / "bin" / "python", root / "bin" / "plotvane-cli"};
  const fs::path site_file = root / "site.txt";
  run({out.python.string(), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"},
      site_file);
  std::string site = read_all(site_file);
  while (!site.empty() && site.back() == '\n') site.pop_back();
  std::ofstream(fs::path(site) / "plotvane-bench.pth")
      << (cli.parent_path().parent_path() / "python").string() << "\n"
      << (project / "packages" / "jexpy-native" / "python").string() << "\n"
      << (project / "cli" / "worker" / "tests" / "stand_ins").string() << "\n"
      << (project / "cli" / "worker" / "tests" / "support").string() << "\n";
  fs::create_directories(out.tool.parent_path());
  fs::copy_file(cli, out.tool);
  fs::permissions(out.tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(out.tool.parent_path() / "python-runtime.json")
      << "{\"schemaVersion\":2,\"pythonPath\":\"" << out.python.string() << "\"}";
  return out;
}

}  // namespace plotvane::bench
