// run-python through the built tool with the real worker (a venv that reaches jexpy):
//   - `run-python d.jex pass` on a 10k-element drawing against `python3 -I -c pass`;
//   - a one-element commit into that drawing without a rebase, and with one (the job saves
//     another version of the file first), against `cp` of the file;
// in one run, as medians of a few rounds (PLOTVANE_BENCH_ROUNDS, default 5), with ratios.
// Run by hand: bench_cli_python_bench.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bench_harness.h"

extern char** environ;

namespace {

using namespace plotvane::bench;

const fs::path kProject = PLOTVANE_PROJECT_DIR;
const fs::path kCli = PLOTVANE_CLI_BINARY;

}  // namespace

int main() {
  g_bench_name = "cli_python_bench";
  const int rounds = std::max(1, std::getenv("PLOTVANE_BENCH_ROUNDS")
                                     ? std::atoi(std::getenv("PLOTVANE_BENCH_ROUNDS"))
                                     : 5);
  std::string pattern = (fs::temp_directory_path() / "plotvane-cli-python-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path root = pattern;
  for (const char* sub : {"home", "data", "config", "cache", "tmp", "bin"})
    fs::create_directories(root / sub);
  g_env = {"PATH=/usr/bin:/bin",
           "HOME=" + (root / "home").string(),
           "XDG_DATA_HOME=" + (root / "data").string(),
           "XDG_CONFIG_HOME=" + (root / "config").string(),
           "XDG_CACHE_HOME=" + (root / "cache").string(),
           "TMPDIR=" + (root / "tmp").string(),
           "LANG=C.UTF-8"};

  // The venv the tool runs its worker in, and the tool with its runtime profile beside it.
  const auto [python, tool] = install_tool_with_venv(root, kProject, kCli);

  // The 10k-element drawing, a version of it saved by "someone else" (e1 changed) and the
  // changed e0 the job commits.
  const fs::path drawing = root / "d.jex", pristine = root / "pristine.jex",
                 other = root / "other.jex";
  const fs::path element_file = root / "e0.json";
  const std::string make =
      "import json, sys, drawings\n"
      "els = [drawings.element('rectangle', f'e{i}', label=f'E{i}', version=2) for i in "
      "range(10000)]\n"
      "drawings.write(sys.argv[1], elements=els)\n"
      "els[1] = dict(els[1], label='theirs', version=3)\n"
      "drawings.write(sys.argv[2], elements=els)\n"
      "print(json.dumps(dict(els[0], label='mine', version=3)))\n";
  if (run({python.string(), "-c", make, pristine.string(), other.string()}, element_file) != 0)
    die("drawing");
  std::string element = read_all(element_file);
  while (!element.empty() && element.back() == '\n') element.pop_back();
  const std::string commit =
      "import json\nupdate_drawing({'elements': [json.loads(r'''" + element + "''')]})\n";
  const std::string rebase = "import shutil\nshutil.copyfile(r'" + other.string() + "', r'" +
                             drawing.string() + "')\n" + commit;

  auto reset = [&] { fs::copy_file(pristine, drawing, fs::copy_options::overwrite_existing); };
  reset();
  // Warm the page cache and the tool once.
  timed_run({tool.string(), "run-python", drawing.string(), "pass"});

  std::vector<double> pass, python_pass, commit_ms, rebase_ms, cp_ms;
  for (int i = 0; i < rounds; ++i) {
    reset();
    pass.push_back(timed_run({tool.string(), "run-python", drawing.string(), "pass"}));
    python_pass.push_back(timed_run({"/usr/bin/python3", "-I", "-c", "pass"}));
    commit_ms.push_back(timed_run({tool.string(), "run-python", drawing.string(), commit}));
    reset();
    rebase_ms.push_back(timed_run({tool.string(), "run-python", drawing.string(), rebase}));
    cp_ms.push_back(timed_run({"/bin/cp", pristine.string(), (root / "copy.jex").string()}));
  }
  // The rebased file holds both changes; a bench that measured a failure would be worthless.
  if (run({python.string(), "-c",
           "import sys, jexpy\n"
           "labels = {e['id']: e['label'] for e in jexpy.parse_jex(sys.argv[1])['elements']}\n"
           "sys.exit(0 if (labels['e0'], labels['e1']) == ('mine', 'theirs') else 1)\n",
           drawing.string()}) != 0) {
    die("the rebased drawing lacks one of the two changes");
  }

  const double p = median(pass), q = median(python_pass), c = median(commit_ms),
               r = median(rebase_ms), k = median(cp_ms);
  std::printf("drawing: 10000 elements, %ju bytes; %d rounds, medians\n",
              static_cast<std::uintmax_t>(fs::file_size(pristine)), rounds);
  std::printf("run-python d.jex pass      %9.1f ms\n", p);
  std::printf("python3 -I -c pass         %9.1f ms   ratio %.1fx (goal 3.0x)\n", q, p / q);
  std::printf("commit, no rebase          %9.1f ms\n", c);
  std::printf("commit with a rebase       %9.1f ms\n", r);
  std::printf("cp of the file             %9.1f ms   ratios %.1fx (commit) %.1fx (rebase)\n", k,
              c / k, r / k);
  fs::remove_all(root);
  return 0;
}
