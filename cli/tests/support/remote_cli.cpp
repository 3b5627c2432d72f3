/*
 * Runs the tool by fork and execve, with one home folder that lasts as long as the RemoteCli
 * object, so files left by one run are there for the next. run() builds the environment, prepares
 * pipes or a pseudo-terminal, starts the child, then collects both outputs before waiting for its
 * exit. Standard input bytes are fed from a separate thread, so feeding and reading proceed
 * together.
 */
#include "support/remote_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace plotvane::cli::testing {
namespace {

namespace fs = std::filesystem;

fs::path test_root() {
  if (const char* dir = std::getenv("PLOTVANE_CLI_TEST_TMP"); dir && *dir) return dir;
#ifdef PLOTVANE_CLI_TEST_TMP
  return PLOTVANE_CLI_TEST_TMP;
#else
  return fs::temp_directory_path();
#endif
}

fs::path binary() {
  if (const char* path = std::getenv("PLOTVANE_CLI"); path && *path) return path;
  // The test programs are built beside the tool.
  std::error_code error;
  // If the link cannot be read, the path is empty and the result is a plain relative
  // "plotvane-cli".
  return fs::read_symlink("/proc/self/exe", error).parent_path() / "plotvane-cli";
}

void set_entry(std::vector<std::string>& env, const std::string& entry) {
  // The name keeps its "=", so "HOME=" cannot match "HOMEPAGE=x". The entry must contain an "=",
  // as an empty name would match whatever entry comes first.
  const auto name = entry.substr(0, entry.find('=') + 1);
  for (auto& existing : env) {
    if (existing.starts_with(name)) {
      existing = entry;
      return;
    }
  }
  env.push_back(entry);
}

// Reads until end of file, retrying when a signal interrupts; another read error ends the loop and
// returns what has arrived so far.
std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  return out;
}

}  // namespace

RemoteCli::RemoteCli() {
  fs::create_directories(test_root());
  std::string pattern = (test_root() / "remote-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  for (const char* sub : {".config", ".local/share", ".cache", "run", "tmp"})
    fs::create_directories(home_ / sub);
}

RemoteCli::~RemoteCli() {
  std::error_code error;
  fs::remove_all(home_, error);
}

fs::path RemoteCli::marker() const {
  return home_ / ".config" / "com.harvolin.plotvane" / "session-restore-disabled";
}

RemoteRun RemoteCli::run(const std::vector<std::string>& args,
                         const std::vector<std::string>& env_extra, StdinKind stdin_kind,
                         const std::string& input) const {
  std::vector<std::string> env;
  for (const char* keep : {"PATH", "LANG", "LC_ALL"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  // Only the keyring wrapper's private session bus is passed on, never the user's own.
  const char* inside = std::getenv("PLOTVANE_KEYRING_WRAPPER_INSIDE");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (inside != nullptr && std::string_view(inside) == "1" && bus != nullptr) {
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  }
  set_entry(env, "HOME=" + home_.string());
  set_entry(env, "XDG_CONFIG_HOME=" + (home_ / ".config").string());
  set_entry(env, "XDG_DATA_HOME=" + (home_ / ".local/share").string());
  set_entry(env, "XDG_CACHE_HOME=" + (home_ / ".cache").string());
  set_entry(env, "XDG_RUNTIME_DIR=" + (home_ / "run").string());
  set_entry(env, "TMPDIR=" + (home_ / "tmp").string());
  // Applied last so that a test's entry wins over the base one, for instance to point HOME
  // elsewhere.
  for (const auto& entry : env_extra) set_entry(env, entry);

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // With O_CLOEXEC the child's original pipe ends vanish at execve, while the copies dup2 makes on
  // 0, 1 and 2 stay open. Without it the child would hold the write end of its own input and never
  // see end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  int terminal = -1;
  std::string terminal_name;
  if (stdin_kind == StdinKind::Bytes && ::pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (stdin_kind == StdinKind::Terminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
      throw std::runtime_error("pty");
    terminal_name = ::ptsname(terminal);
  }
  std::vector<std::string> argv_text = {"plotvane"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These arrays point into argv_text and env, so neither vector may change from here until the
  // fork.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Worked out before the fork, leaving the child little to do besides opening its input, moving
  // descriptors and calling execve. If execve fails, the child exits with 127 and the caller sees
  // that status.
  const std::string program = binary().string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = -1;
    if (stdin_kind == StdinKind::Bytes)
      in = in_pipe[0];
    else if (stdin_kind == StdinKind::Terminal)
      in = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    else
      in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (stdin_kind == StdinKind::Bytes) {
    ::close(in_pipe[0]);
    // The thread is detached and may outlive this call, so it takes the input by value. Ignoring
    // SIGPIPE, which applies to the whole process, turns a write to a child that has stopped
    // reading into an error that ends the loop. Closing the descriptor gives the child its end of
    // file.
    std::thread feeder([fd = in_pipe[1], input] {
      ::signal(SIGPIPE, SIG_IGN);
      std::size_t at = 0;
      while (at < input.size()) {
        const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
        if (n <= 0) break;
        // A write may take only part of the data, so the next one resumes at the first unsent
        // byte.
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    feeder.detach();
  }
  RemoteRun run;
  // Both pipes are read at once, since a child blocked on a full stderr pipe would never finish
  // its stdout. The reads can end only because the parent has closed its own copies of the write
  // ends.
  std::thread err_reader([&] { run.err = drain(err_pipe[0]); });
  run.out = drain(out_pipe[0]);
  err_reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The master side stays open until the child has exited; closing it earlier would hang up the
  // child's terminal.
  if (terminal >= 0) ::close(terminal);
  // An exit code passes through as it is, while death by signal 15 becomes 143.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace plotvane::cli::testing
