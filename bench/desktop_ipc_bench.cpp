// IPC round trip of a small command (get_safe_area_insets) through the desktop
// application's control channel, against a raw Unix-socket echo of the same frames
// measured in the same run. Usage: desktop_ipc_bench <path to Plotvane> [rounds]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns -1 while nobody listens at the path, which lets main poll with it. The descriptor is
// closed on that route, so repeated attempts do not pile up open sockets.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array into a zeroed struct keeps the path
  // null-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int listen_at(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // bind fails if the path already exists, so an old socket file has to go first.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
    return -1;
  return fd;
}

// Reads one line through `buffer`.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      // The line keeps its newline, and bytes after it wait in the buffer for the next call:
      // "a\nb" yields "a\n" and leaves "b". Callers must therefore pass the same buffer for the
      // life of a connection.
      line.assign(buffer, 0, end + 1);
      buffer.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    // Zero means the other side closed and a negative value is an error; both end the read without
    // delivering a partial line.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// A stream socket may accept only part of the text, so the loop resumes at the first unsent byte.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Stats {
  double p50, p99;
};

// Times `rounds` round trips of `request` on `fd`, after `warmup` untimed ones.
Stats measure(int fd, const std::string& request, int warmup, int rounds) {
  std::string buffer, line;
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < warmup + rounds; ++i) {
    auto start = Clock::now();
    // The next request goes out only after the full answer line has arrived, so one message is in
    // flight at a time and the sample is latency, not throughput.
    if (!write_all(fd, request) || !read_line(fd, buffer, line)) {
      std::fprintf(stderr, "the peer went away\n");
      std::exit(1);
    }
    if (i >= warmup)
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 20000 samples these are indexes 10000 and 19800 of the sorted list. Rounding down keeps
  // both inside the list as long as it is not empty.
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to Plotvane> [rounds]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20000;
  // A tenth of the rounds, but at least 1000: 20000 rounds give 2000, and 5000 rounds give 1000
  // rather than 500.
  int warmup = std::max(1000, rounds / 10);
  char pattern[] = "/tmp/pv-bench-XXXXXX";
  fs::path root = mkdtemp(pattern);
  for (const char* name : {"home", "config", "data", "state", "cache", "run"})
    fs::create_directories(root / name);
  // The XDG rules require the runtime folder to be accessible to its owner alone.
  fs::permissions(root / "run", fs::perms::owner_all);
  std::string control = (root / "control.sock").string();
  std::vector<std::string> env_text = {"HOME=" + (root / "home").string(),
                                       "XDG_CONFIG_HOME=" + (root / "config").string(),
                                       "XDG_DATA_HOME=" + (root / "data").string(),
                                       "XDG_STATE_HOME=" + (root / "state").string(),
                                       "XDG_CACHE_HOME=" + (root / "cache").string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                       "PLOTVANE_SHELL=headless",
                                       "PLOTVANE_SHELL_CONTROL=" + control};
  std::vector<char*> env;
  // The child receives exactly these variables and inherits none from this process. The pointers
  // refer into env_text, which must not change before the spawn.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = argv[1];
  char* child_argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discards the child's standard output so it cannot mix with the report; its standard error
  // stays connected.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, child_argv, env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  int app = -1;
  // Tries up to 500 times with 10 ms pauses, so the application has roughly five seconds to open
  // its socket.
  for (int i = 0; i < 500 && app < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app = connect_to(control);
  }
  if (app < 0) {
    std::fprintf(stderr, "the control channel did not open\n");
    kill(pid, SIGKILL);
    return 1;
  }
  const std::string request =
      "{\"id\":1,\"op\":\"invoke\",\"window\":\"main\",\"cmd\":\"get_safe_area_insets\"}\n";
  std::string answer_frame;
  {
    std::string buffer;
    // One real exchange captures the answer, so the echo peer later sends the same number of bytes
    // as the application did.
    write_all(app, request);
    read_line(app, buffer, answer_frame);
  }

  // The peer: a thread that answers each request frame with the app's answer frame.
  std::string echo_path = (root / "echo.sock").string();
  // Listening starts before the thread does, so the connect below can succeed even if accept has
  // not been reached yet.
  int listener = listen_at(echo_path);
  // The thread uses listener and answer_frame by reference; both must stay alive and unchanged
  // until the join.
  std::thread echo([&] {
    int fd = accept(listener, nullptr, nullptr);
    std::string buffer, line;
    while (read_line(fd, buffer, line)) {
      if (!write_all(fd, answer_frame)) break;
    }
    close(fd);
  });
  int peer = connect_to(echo_path);

  Stats desktop = measure(app, request, warmup, rounds);
  Stats raw = measure(peer, request, warmup, rounds);
  // Closing this end makes the thread's read return 0 and its loop finish. Joining first would
  // wait forever.
  close(peer);
  echo.join();
  close(listener);
  write_all(app, "{\"id\":2,\"op\":\"quit\"}\n");
  close(app);
  int status = 0;
  // Waits for the application to exit before its home and data folders are deleted.
  waitpid(pid, &status, 0);
  fs::remove_all(root);

  std::printf(
      "IPC round trip of get_safe_area_insets, %d rounds after %d warm-up rounds (timed after "
      "warm-up)\n",
      rounds, warmup);
  std::printf("  desktop control channel: p50 %8.1f us  p99 %8.1f us\n", desktop.p50, desktop.p99);
  std::printf("  raw Unix-socket echo:    p50 %8.1f us  p99 %8.1f us\n", raw.p50, raw.p99);
  std::printf("  ratio desktop / echo:    p50 %8.2f     p99 %8.2f\n", desktop.p50 / raw.p50,
              desktop.p99 / raw.p99);
  return 0;
}
