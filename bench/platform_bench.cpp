// The platform layer against the everyday tools a developer would reach for instead.
//
//  1. Starting and waiting for `true` 1000 times through ChildProcess, against Python's
//     subprocess.run(["true"]) 1000 times, timed inside one Python process (its start-up
//     is not counted).
//  2. Replacing a 1 MiB and a 64 MiB file atomically (temporary file, write, fsync,
//     rename, folder fsync), against `cp` to a temporary name then `mv` over the target
//     (two processes, no fsync: the peer is cheaper in what it promises).
//
// The first touch of fresh memory is slow on this machine: each measurement runs once
// untimed to warm up, and the output says so. Files go to $PLOTVANE_BENCH_DIR, else the
// temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/child_process.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/temp_files.h"

using namespace plotvane::platform;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double spawn_true(int count) {
  ChildOptions options;
  options.program = "true";
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto child = ChildProcess::spawn(options);
    if (!child || !child->wait()) std::abort();
  }
  return seconds_since(start);
}

// Python times its own loop and prints the seconds.
double python_subprocess_true(int count) {
  ChildOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c",
                  "import subprocess, time\n"
                  "n = " +
                      std::to_string(count) +
                      "\n"
                      "subprocess.run(['true'])\n"
                      "t = time.perf_counter()\n"
                      "for _ in range(n): subprocess.run(['true'])\n"
                      "print(time.perf_counter() - t)\n"};
  options.stdout_mode = StreamMode::pipe;
  auto result = run(options);
  if (!result || !result->status.success()) std::abort();
  return std::stod(result->stdout_text);
}

double atomic_replace(const std::filesystem::path& target, const std::string& bytes, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    if (!replace_file_atomically(target, bytes)) std::abort();
  return seconds_since(start) / rounds;
}

double cp_and_mv(const std::filesystem::path& source, const std::filesystem::path& target,
                 int rounds) {
  const auto temp = target.string() + ".cp-tmp";
  ChildOptions cp, mv;
  cp.program = "cp";
  cp.args = {source, temp};
  mv.program = "mv";
  mv.args = {temp, target};
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto a = run(cp);
    auto b = run(mv);
    if (!a || !a->status.success() || !b || !b->status.success()) std::abort();
  }
  return seconds_since(start) / rounds;
}

}  // namespace

int main() {
  std::filesystem::path base = temp_dir();
  if (const char* d = std::getenv("PLOTVANE_BENCH_DIR"); d != nullptr && d[0] == '/') base = d;
  auto dir = TempDir::create(base, "platform_bench_XXXXXX");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().message().c_str());
    return 1;
  }
  std::printf("warm-up: every measurement runs once untimed first\n\n");

  constexpr int kSpawns = 1000;
  spawn_true(20);
  const double ours = spawn_true(kSpawns);
  const double python = python_subprocess_true(kSpawns);
  std::printf(
      "spawn+wait of true x%d: ChildProcess %.3f s (%.1f us each), subprocess.run %.3f s; ratio "
      "%.2fx\n",
      kSpawns, ours, ours * 1e6 / kSpawns, python, python / ours);

  for (std::size_t mib : {1u, 64u}) {
    const std::string bytes(mib << 20, 'p');
    const auto source = dir->path() / "source.bin";
    if (!replace_file_atomically(source, bytes)) return 1;
    const int rounds = mib == 1 ? 50 : 5;
    const auto ours_target = dir->path() / "ours.bin";
    const auto peer_target = dir->path() / "peer.bin";
    atomic_replace(ours_target, bytes, 1);
    cp_and_mv(source, peer_target, 1);
    const double a = atomic_replace(ours_target, bytes, rounds);
    const double b = cp_and_mv(source, peer_target, rounds);
    std::printf(
        "replace %zu MiB: atomic (with fsync) %.2f ms, cp+mv (no fsync) %.2f ms; ratio %.2fx\n",
        mib, a * 1e3, b * 1e3, b / a);
  }
  return 0;
}
