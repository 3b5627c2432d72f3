// The CLI installation that runs at every start of the desktop application, with a 40 MB
// tool, a 60 MB renderer stand-in and a 100 MB setup profile (50 MB "uv", 50 MB lock file)
// in a temporary application folder, against `cp` of the same files into a fresh folder,
// in one run:
//   - the first start (the profile is copied into the data folder);
//   - a later start (the copy exists and is verified again);
// each the median of a few rounds (PLOTVANE_BENCH_ROUNDS, default 5), with ratios.
// Run by hand: desktop_install_bench.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli_install/cli_install.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/shell/app.h"

// Builds a fake application folder filled with repeatable noise under a temporary root, then times
// the CLI installation in this process and a spawned cp of the same payload. HOME and the XDG
// variables point into that root before the application object is built, so the installation works
// on throwaway folders. A round has a fixed order: wipe the installed state, install, install
// again, copy. The second install depends on what the first one left behind, and a sync before
// each timed step keeps earlier writes off its clock.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Decimal megabyte, so 40 * kMB is 40,000,000 bytes; such sizes divide by 8, which lets noise()
// fill them completely.
constexpr std::size_t kMB = 1000 * 1000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "desktop_install_bench: %s\n", what.c_str());
  std::exit(1);
}

// Fills the string in 8-byte words from a seeded generator, so a given seed yields the same bytes
// in every run. A size that is not a multiple of 8 keeps zero bytes at its end: size 20 fills
// bytes 0 to 15 and leaves 16 to 19 zero.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void write(const fs::path& path, const std::string& bytes,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
  // closed before its mode changes.
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// A setup profile the runtime accepts: the listed files, the tool "uv" and the manifest.
void setup_profile(const fs::path& folder) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pyproject.toml", "[project]\nname = \"sandbox\"\nversion = \"1\"\n"},
      {"uv.lock", "version = 1\n# " + noise(50 * kMB, 3)},
      {"verify-python-sandbox.py", "print('ok')\n"},
      {"desktop-sandbox-profile.py", "PROFILE = 'desktop'\n"},
      {"worker/worker_main.py", "print('worker')\n"}};
  std::string listed;
  for (const auto& [name, text] : files) {
    write(folder / name, text);
    // The hash is taken from the same string that was just written, so the manifest agrees with
    // the file on disk. The separator is empty only for the first entry, which keeps the JSON
    // object free of a leading comma.
    listed += (listed.empty() ? "" : ", ") +
              ("\"" + name + "\": \"" + plotvane::platform::sha256_hex(text) + "\"");
  }
  // Written outside the loop, so "uv" gets no hash under "files"; the manifest names it only as
  // "executable". It needs the execute bit, which the default mode lacks.
  write(folder / "uv", noise(50 * kMB, 4), fs::perms::owner_all);
  write(folder / "manifest.json",
        "{\n  \"schemaVersion\": 2,\n  \"fingerprint\": \"" + std::string(64, 'a') +
            "\",\n  \"target\": \"x86_64-unknown-linux-gnu\",\n  \"pythonVersion\": \"3.11\",\n"
            "  \"expectedSchema\": 7,\n  \"executable\": \"uv\",\n  \"files\": {" +
            listed + "}\n}\n");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's samples keep their order. With an even count it returns the upper
// middle value: 4 samples give index 2, the third smallest. It needs at least one sample, which
// the minimum of one round guarantees.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void sync_all() {
  ::sync();
}

// Emptying the target happens before the clock starts, so the result covers only starting cp, the
// copy and its exit.
double cp_ms(const fs::path& app, const fs::path& target) {
  fs::remove_all(target);
  fs::create_directories(target);
  const std::string from_profile = (app / "resources" / "python-runtime").string();
  std::vector<std::string> argv = {"/bin/cp",
                                   "-r",
                                   (app / "plotvane-cli-x86_64-unknown-linux-gnu").string(),
                                   (app / "plotvane-render").string(),
                                   from_profile,
                                   target.string()};
  // These pointers refer to the strings in argv, which must stay alive and unchanged until the
  // spawn; the closing null ends the list for posix_spawn.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    die("cannot start cp");
  int status = 0;
  waitpid(pid, &status, 0);
  // The clock is read as soon as cp has been reaped; a failed copy then ends the run instead of
  // adding a sample.
  const double ms = ms_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("cp failed");
  return ms;
}

}  // namespace

int main() {
  // Unset means 5 rounds; text that atoi cannot read gives 0, which is raised to 1 so that the
  // medians have a sample.
  const int rounds = std::max(1, std::getenv("PLOTVANE_BENCH_ROUNDS")
                                     ? std::atoi(std::getenv("PLOTVANE_BENCH_ROUNDS"))
                                     : 5);
  std::string pattern = (fs::temp_directory_path() / "plotvane-install-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path root = pattern;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    fs::create_directories(root / name);
    ::setenv(name, (root / name).c_str(), 1);
  }
  const fs::path app = root / "app";
  write(app / "Plotvane", "stand-in", fs::perms::owner_all);
  write(app / "plotvane-cli-x86_64-unknown-linux-gnu", noise(40 * kMB, 1), fs::perms::owner_all);
  write(app / "plotvane-render", noise(60 * kMB, 2), fs::perms::owner_all);
  setup_profile(app / "resources" / "python-runtime" / "x86_64");
  ::setenv("PLOTVANE_RESOURCE_DIR", (app / "resources").c_str(), 1);

  plotvane::shell::Context context;
  // The same name is used for the data subfolder removed before each first install; change both
  // together, or the profile copy could survive the wipe.
  context.identifier = "com.harvolin.plotvane";
  auto built = plotvane::shell::Builder().build(std::move(context));
  if (!built) die("app: " + built.error().message());
  const plotvane::shell::App& shell_app = *built;
  const auto services = plotvane::app::default_cli_profile_services();
  const fs::path data = root / "XDG_DATA_HOME";

  auto install = [&] {
    const auto start = Clock::now();
    if (auto done = plotvane::app::install_cli_for(shell_app, app / "Plotvane", services); !done)
      die("install: " + done.error().message());
    return ms_since(start);
  };

  // Its time is discarded, and the first round removes what it installed.
  install();  // warms the page cache
  std::vector<double> first, later, cp;
  for (int i = 0; i < rounds; ++i) {
    // A first start: no installation and no profile copy yet.
    fs::remove_all(data / "Plotvane");
    fs::remove_all(data / "com.harvolin.plotvane");
    fs::remove_all(root / "HOME" / ".local");
    sync_all();
    first.push_back(install());
    sync_all();
    // Nothing is removed since the previous install, which is what makes this a later start.
    later.push_back(install());
    sync_all();
    cp.push_back(cp_ms(app, root / "copy"));
  }
  const double f = median(first), l = median(later), c = median(cp);
  std::printf("tool 40 MB, renderer 60 MB, profile 100 MB; %d rounds, medians\n", rounds);
  std::printf("install_cli, first start   %8.1f ms   ratio %.2fx\n", f, f / c);
  std::printf("install_cli, later start   %8.1f ms   ratio %.2fx\n", l, l / c);
  std::printf("cp -r of the same files    %8.1f ms\n", c);
  fs::remove_all(root);
  return 0;
}
