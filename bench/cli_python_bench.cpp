// run-python through the built tool with the real worker (a venv that reaches jexpy), beside
// peers measured in the same run, on drawings of make_document(1, elements=N) written with
// serialize_jex, at 1k, 10k and 100k elements (PLOTVANE_BENCH_SIZES, comma-separated):
//   - `run-python d.jex pass` against `python3 -I -c pass` (goal 3.0x);
//   - a one-element commit into the drawing without a rebase against parse_jex + serialize_jex
//     of the drawing in one process (goal 0.25x);
//   - the same commit with a rebase (the job saves another version of the file first) against
//     the same peer (goal 0.6x).
// Each row is PLOTVANE_BENCH_PAIRS (default 3) alternated pairs after a warm-up of both sides,
// with the median ratio and the peak resident set of each side (the largest process of the
// run, the worker included). Run by hand: bench_cli_python_bench.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bench_harness.h"

namespace {

using namespace plotvane::bench;

const fs::path kProject = PLOTVANE_PROJECT_DIR;
const fs::path kCli = PLOTVANE_CLI_BINARY;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Measured {
  double ms = 0;
  double peak_mib = 0;
};

// One run of `argv` (a failure ends the bench): its time and its peak resident set.
Measured measured_run(const std::vector<std::string>& argv) {
  Measured m;
  struct rusage usage {};
  m.ms = timed_ms([&] {
    if (const int status = run(argv, "/dev/null", &usage); status != 0)
      die(argv[0] + " exited with " + std::to_string(status));
  });
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return m;
}

struct Row {
  double ratio = 0;
  std::vector<double> ratios;
  double tool_peak = 0, peer_peak = 0;
};

// Alternated pairs of `tool` and `peer` after one warm-up run of each.
Row paired(const std::function<Measured()>& tool, const std::function<Measured()>& peer,
           int pairs) {
  tool();
  peer();
  Row row;
  for (int i = 0; i < pairs; ++i) {
    const Measured t = tool(), p = peer();
    row.ratios.push_back(t.ms / p.ms);
    row.tool_peak = std::max(row.tool_peak, t.peak_mib);
    row.peer_peak = std::max(row.peer_peak, p.peak_mib);
  }
  row.ratio = median(row.ratios);
  return row;
}

void print_row(const char* name, int elements, const Row& row, double goal) {
  std::string ratios;
  for (double r : row.ratios)
    ratios += (ratios.empty() ? "" : " ") + std::to_string(r).substr(0, 4);
  std::printf("| %s | %d | %.2f (%s) | <= %.2f%s | %.1f / %.1f |\n", name, elements, row.ratio,
              ratios.c_str(), goal, row.ratio <= goal ? "" : " (above)", row.tool_peak,
              row.peer_peak);
  std::fflush(stdout);
}

// Writes the drawing of `elements` elements to `pristine`, a version of it saved by someone
// else (another element changed) to `other`, and prints the changed element the job commits
// and the ids of both changed elements.
constexpr const char* kMakeDrawings =
    "import json, sys\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "import jexpy, documents\n"
    "doc = documents.make_document(1, elements=int(sys.argv[2]))\n"
    "jexpy.serialize_jex(doc, sys.argv[3])\n"
    "els = jexpy.parse_jex(sys.argv[3])['elements']\n"
    "def plain(e):\n"
    "    try:\n"
    "        json.dumps(e)\n"
    "        return True\n"
    "    except (TypeError, ValueError):\n"
    "        return False\n"
    "mine, theirs = [i for i, e in enumerate(els) if plain(e)][:2]\n"
    "ids = [els[mine]['id'], els[theirs]['id']]\n"
    "at = next(i for i, e in enumerate(doc['elements']) if e['id'] == ids[1])\n"
    "doc['elements'][at] = dict(doc['elements'][at], label='theirs',\n"
    "                           version=doc['elements'][at].get('version', 1) + 1)\n"
    "jexpy.serialize_jex(doc, sys.argv[4])\n"
    "changed = dict(els[mine], label='mine', version=els[mine].get('version', 1) + 1)\n"
    "print(json.dumps({'element': changed, 'ids': ids}))\n";

constexpr const char* kPeer =
    "import sys, jexpy\n"
    "jexpy.serialize_jex(jexpy.parse_jex(sys.argv[1]), sys.argv[2])\n";

// Exits 0 when the drawing holds both changes.
constexpr const char* kCheckBoth =
    "import json, sys, jexpy\n"
    "ids = json.loads(sys.argv[2])\n"
    "labels = {e['id']: e['label'] for e in jexpy.parse_jex(sys.argv[1])['elements']}\n"
    "sys.exit(0 if (labels[ids[0]], labels[ids[1]]) == ('mine', 'theirs') else 1)\n";

void bench_size(const fs::path& root, const InstalledTool& installed, int elements, int pairs) {
  const fs::path folder = root / ("n" + std::to_string(elements));
  fs::create_directories(folder);
  const fs::path drawing = folder / "d.jex", pristine = folder / "pristine.jex",
                 other = folder / "other.jex", made = folder / "made.json",
                 peer_out = folder / "peer.jex";
  const std::string support =
      (kProject / "packages" / "jexpy-native" / "tests" / "support").string();
  if (run({installed.python.string(), "-c", kMakeDrawings, support, std::to_string(elements),
           pristine.string(), other.string()},
          made) != 0)
    die("drawing of " + std::to_string(elements) + " elements");
  std::string out = read_all(made);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // {"element": {...}, "ids": [...]}: the job takes the element, the check the ids.
  const std::size_t ids_at = out.rfind(", \"ids\": ");
  if (ids_at == std::string::npos) die("unexpected output of the drawing script");
  const std::string element = out.substr(std::string("{\"element\": ").size(),
                                         ids_at - std::string("{\"element\": ").size());
  const std::string ids = out.substr(ids_at + 9, out.size() - ids_at - 10);
  const std::string commit =
      "import json\nupdate_drawing({'elements': [json.loads(r'''" + element + "''')]})\n";
  const std::string rebase = "import shutil\nshutil.copyfile(r'" + other.string() + "', r'" +
                             drawing.string() + "')\n" + commit;
  const std::string tool = installed.tool.string();
  auto reset = [&] { fs::copy_file(pristine, drawing, fs::copy_options::overwrite_existing); };
  auto with_reset = [&](const std::string& code) {
    return [&, code] {
      reset();
      return measured_run({tool, "run-python", drawing.string(), code});
    };
  };
  const auto peer = [&] {
    return measured_run(
        {installed.python.string(), "-c", kPeer, pristine.string(), peer_out.string()});
  };
  reset();
  print_row("run-python `pass`", elements,
            paired(
                [&] {
                  return measured_run({tool, "run-python", drawing.string(), "pass"});
                },
                [] {
                  return measured_run({"/usr/bin/python3", "-I", "-c", "pass"});
                },
                pairs),
            3.0);
  print_row("one-element commit", elements, paired(with_reset(commit), peer, pairs), 0.25);
  print_row("commit with a rebase", elements, paired(with_reset(rebase), peer, pairs), 0.6);
  // A bench that measured a failure would be worthless: the rebased file holds both changes.
  if (run({installed.python.string(), "-c", kCheckBoth, drawing.string(), ids}) != 0)
    die("the rebased drawing lacks one of the two changes");
  fs::remove_all(folder);
}

}  // namespace

int main() {
  g_bench_name = "cli_python_bench";
  const int pairs = env_int("PLOTVANE_BENCH_PAIRS", 3);
  std::vector<int> sizes;
  {
    const char* given = std::getenv("PLOTVANE_BENCH_SIZES");
    std::string list = given != nullptr ? given : "1000,10000,100000";
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      if (const int n = std::atoi(list.substr(at, comma - at).c_str()); n > 0) sizes.push_back(n);
      at = comma + 1;
    }
  }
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
  const InstalledTool installed = install_tool_with_venv(root, kProject, kCli);
  std::printf(
      "run-python beside its peers: %d alternated pairs after a warm-up of both sides, "
      "median ratio; peak RSS of the largest process of each side\n",
      pairs);
  std::printf("| row | elements | ratio (pairs) | goal | peak RSS MiB tool / peer |\n");
  std::printf("|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (int n : sizes) bench_size(root, installed, n, pairs);
  std::printf(
      "peers: python3 -I -c pass; parse_jex + serialize_jex of the drawing in one "
      "process\n");
  fs::remove_all(root);
  return 0;
}
