// Setup-profile verification against sha256sum of the same files.
//
// A profile of about 50 MB (the five required files, 48 data files of 1 MiB and one of
// 2 MiB, a stand-in uv) is generated once; then verify_setup_profile (read, parse, check,
// canonicalise and hash every listed file) is timed against one `sha256sum` process over
// the same files, in the same run. Each side runs once untimed first: the first touch of
// fresh memory and of the page cache is slow on this machine. The best of five runs is
// reported, and the ratio verify / sha256sum. Files go to $PLOTVANE_BENCH_DIR, else the
// temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/runtime/profile.h"

namespace fs = std::filesystem;
namespace platform = plotvane::platform;
namespace runtime = plotvane::runtime;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> make_profile(const fs::path& folder) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  std::vector<std::string> listed;
  auto add = [&](const std::string& name, const std::string& bytes) {
    write(folder / name, bytes);
    files[name] = plotvane::platform::sha256_hex(bytes);
    listed.push_back((folder / name).string());
  };
  for (const char* name : {"pyproject.toml", "uv.lock", "verify-python-sandbox.py",
                           "desktop-sandbox-profile.py", "worker/worker_main.py"}) {
    add(name, std::string("# ") + name + "\n");
  }
  std::string block(1 << 20, '\0');
  for (int i = 0; i < 49; ++i) {
    for (std::size_t j = 0; j < block.size(); ++j)
      block[j] = static_cast<char>((j * 131 + i) & 0xFF);
    add("site-packages/data" + std::to_string(i) + ".bin", i == 48 ? block + block : block);
  }
  write(folder / "uv", "#!/bin/sh\n");
  nlohmann::ordered_json manifest = {{"schemaVersion", 2},
                                     {"fingerprint", std::string(64, 'b')},
                                     {"target", "x86_64-unknown-linux-gnu"},
                                     {"pythonVersion", "3.11"},
                                     {"expectedSchema", 7},
                                     {"executable", "uv"},
                                     {"files", files}};
  write(folder / "manifest.json", manifest.dump(2));
  return listed;
}

template <class F>
double best_of(int runs, F&& f) {
  f();  // warm-up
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
  auto tmp = platform::TempDir::create(dir ? fs::path(dir) : platform::temp_dir(), "verify-XXXXXX");
  if (!tmp) return 1;
  const fs::path profile = tmp->path() / "profile";
  auto listed = make_profile(profile);

  double verify = best_of(5, [&] {
    if (!runtime::verify_setup_profile(profile)) std::abort();
  });
  platform::ChildOptions peer;
  peer.program = "sha256sum";
  peer.args = listed;
  peer.stdout_mode = platform::StreamMode::pipe;
  double sha = best_of(5, [&] {
    auto r = platform::run(peer);
    if (!r || !r->status.success()) std::abort();
  });
  std::printf(
      "verify_setup_profile on a 50 MB profile (54 files), best of 5 after one warm-up run each\n");
  std::printf("  verify_setup_profile  %8.1f ms\n", verify * 1e3);
  std::printf("  sha256sum (one run)   %8.1f ms\n", sha * 1e3);
  std::printf("  ratio verify / sha256sum: %.2f\n", verify / sha);
  return 0;
}
