// ensure_runtime on an environment that is already provisioned, against starting
// `python3 -c pass`.
//
// A profile of about 20 MB is provisioned once with the stand-in uv; then one
// "resolution" as the programs do it before every Python run (load_runtime, which
// verifies the whole profile, and ensure_runtime, which finds the environment ready and
// takes its lease) is timed against starting and waiting for `python3 -c pass`, in the
// same run. Both run once untimed first (fresh memory and page cache are slow to touch on
// this machine); the best of ten is reported, with the share of the profile verification
// in it. Files go to $PLOTVANE_BENCH_DIR, else the temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/runtime/provision.h"

namespace fs = std::filesystem;
namespace platform = plotvane::platform;
namespace runtime = plotvane::runtime;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void make_profile(const fs::path& folder) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  auto add = [&](const std::string& name, const std::string& bytes) {
    write(folder / name, bytes);
    files[name] = plotvane::platform::sha256_hex(bytes);
  };
  add("pyproject.toml", "[project]\nname = \"bench\"\nversion = \"1\"\n");
  add("uv.lock", "version = 1\n");
  add("verify-python-sandbox.py",
      "print('PLOTVANE_SETUP_PROGRESS {\"completed\": 1, \"total\": 1}')\n");
  add("desktop-sandbox-profile.py", "PROFILE = 'desktop'\n");
  add("worker/worker_main.py", "print('worker')\n");
  std::string block(1 << 20, '\0');
  for (int i = 0; i < 20; ++i) {
    for (std::size_t j = 0; j < block.size(); ++j)
      block[j] = static_cast<char>((j * 17 + i) & 0xFF);
    add("assets/data" + std::to_string(i) + ".bin", block);
  }
  fs::copy_file(PLOTVANE_BENCH_STANDIN_UV, folder / "uv");
  nlohmann::ordered_json manifest = {{"schemaVersion", 2},
                                     {"fingerprint", std::string(64, 'e')},
                                     {"target", "x86_64-unknown-linux-gnu"},
                                     {"pythonVersion", "3.11"},
                                     {"expectedSchema", 7},
                                     {"executable", "uv"},
                                     {"files", files}};
  write(folder / "manifest.json", manifest.dump(2));
}

template <class F>
double best_of(int runs, F&& f) {
  f();
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const char* dir = std::getenv("PLOTVANE_BENCH_DIR");
  auto tmp = platform::TempDir::create(dir ? fs::path(dir) : platform::temp_dir(), "ensure-XXXXXX");
  if (!tmp) return 1;
  const runtime::Config config{tmp->path() / "profile", tmp->path() / "data"};
  make_profile(config.resource_dir);
  std::atomic<bool> cancel{false};
  {
    auto loaded = runtime::load_runtime(config);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
      return 1;
    }
    auto ready = runtime::ensure_runtime(*loaded, cancel, {});
    if (!ready) {
      std::fprintf(stderr, "%s\n", ready.error().message().c_str());
      return 1;
    }
  }

  // Each run is timed in two parts, so the share of the verification comes from the
  // same run as the total.
  double load_part = 0;
  double ensure = 1e9;
  for (int i = 0; i <= 10; ++i) {
    auto start = Clock::now();
    auto loaded = runtime::load_runtime(config);
    auto loaded_at = Clock::now();
    if (!loaded) std::abort();
    auto ready = runtime::ensure_runtime(*loaded, cancel, {});
    if (!ready) std::abort();
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (i > 0 && total < ensure) {  // run 0 is the warm-up
      ensure = total;
      load_part = std::chrono::duration<double>(loaded_at - start).count();
    }
  }
  platform::ChildOptions peer;
  peer.program = PLOTVANE_BENCH_PYTHON;
  peer.args = {"-c", "pass"};
  double python = best_of(10, [&] {
    auto r = platform::run(peer);
    if (!r || !r->status.success()) std::abort();
  });
  std::printf(
      "resolving a provisioned runtime (20 MB profile), best of 10 after one warm-up run each\n");
  std::printf("  load_runtime + ensure_runtime  %8.1f ms\n", ensure * 1e3);
  std::printf("    of which load_runtime (verification) %5.1f ms (%.0f%%)\n", load_part * 1e3,
              100.0 * load_part / ensure);
  std::printf("  python3 -c pass                %8.1f ms\n", python * 1e3);
  std::printf("  ratio ensure / python3 -c pass: %.2f\n", ensure / python);
  return 0;
}
