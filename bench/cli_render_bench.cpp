// Local rendering with the stand-in renderer and the real worker (a venv that reaches jexpy):
//   - `render d.jex -o out.png` of a drawing with 50 model elements whose thumbnails are all
//     cached, against the stand-in renderer alone on the same job;
//   - the render cache key of a 100 MB drawing file, against `sha256sum` of it;
//   - cold thumbnails of 10 model elements, two at a time against one at a time;
// in one run, as medians of a few rounds (PLOTVANE_BENCH_ROUNDS, default 5), with ratios.
// Run by hand: bench_cli_render_bench.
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
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "local/drawing_store.h"
#include "local/local_queries.h"
#include "python/runtime_resolution.h"
#include "render/render_cache.h"
#include "support/bench_harness.h"

extern char** environ;

namespace {

using namespace plotvane::bench;
using namespace plotvane::cli;

const fs::path kProject = PLOTVANE_PROJECT_DIR;
const fs::path kCli = PLOTVANE_CLI_BINARY;
const fs::path kRenderer = kProject / "cli" / "tests" / "stand_ins" / "plotvane-render";

void set_env(const std::string& name, const std::string& value) {
  g_env.push_back(name + "=" + value);
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::size_t cached_entries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().extension() == ".png";
  return n;
}

}  // namespace

int main() {
  g_bench_name = "cli_render_bench";
  const int rounds = std::max(1, std::getenv("PLOTVANE_BENCH_ROUNDS")
                                     ? std::atoi(std::getenv("PLOTVANE_BENCH_ROUNDS"))
                                     : 5);
  std::string pattern = (fs::temp_directory_path() / "plotvane-cli-render-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path root = pattern;
  for (const char* sub : {"home", "data", "config", "cache", "tmp", "bin"})
    fs::create_directories(root / sub);
  g_env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  set_env("HOME", (root / "home").string());
  set_env("XDG_DATA_HOME", (root / "data").string());
  set_env("XDG_CONFIG_HOME", (root / "config").string());
  set_env("XDG_CACHE_HOME", (root / "cache").string());
  set_env("TMPDIR", (root / "tmp").string());
  set_env("PLOTVANE_RENDERER_PATH", kRenderer.string());

  // The venv the worker runs in, and the tool with its runtime profile beside it.
  const auto [python, tool] = install_tool_with_venv(root, kProject, kCli);
  set_executable_dir_for_tests(root / "bin");

  // Drawings of 50 and 10 model elements whose code declares an SVG preview.
  const fs::path d50 = root / "d50.jex", d10 = root / "d10.jex";
  const std::string make =
      "import sys, drawings\n"
      "code = 'emit_output(\"<svg xmlns=\\'http://www.w3.org/2000/svg\\'/>\", kind=\"svg\")'\n"
      "for path, n in ((sys.argv[1], 50), (sys.argv[2], 10)):\n"
      "    els = [drawings.element('model', f'm{i}', code=code, file_ids=[], x=20.0 * i) for i in "
      "range(n)]\n"
      "    drawings.write(path, elements=els, validate_embedded_code=False)\n";
  if (run({python.string(), "-c", make, d50.string(), d10.string()}) != 0) die("drawings");

  // 1. Cache-hit renders against the renderer alone on the same job.
  const fs::path out = root / "out.png";
  if (run({tool.string(), "render", d50.string(), "-o", out.string()}) != 0) die("first render");
  g_env.push_back("PLOTVANE_STAND_IN_RECORD=" + (root / "job.json").string());
  std::vector<double> hit, alone;
  for (int i = 0; i < rounds; ++i)
    hit.push_back(timed_run({tool.string(), "render", d50.string(), "-o", out.string()}));
  g_env.pop_back();
  nlohmann::json job = nlohmann::json::parse(read_all(root / "job.json"));
  if (job["modelThumbnails"].size() != 50) die("the cached render did not name 50 thumbnails");
  job["outputPath"] = (root / "alone.png").string();
  std::ofstream(root / "alone.json") << job.dump();
  for (int i = 0; i < rounds; ++i)
    alone.push_back(timed_run({kRenderer.string(), (root / "alone.json").string()}));

  // 2. The cache key of a 100 MB drawing file against sha256sum.
  const fs::path big = root / "big.jex";
  {
    std::mt19937_64 random(7);
    std::ofstream file(big, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < 100; ++i) {
      for (auto& word : block) word = random();
      file.write(reinterpret_cast<const char*>(block.data()),
                 static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::vector<double> key_ms, sum_ms;
  timed_run({"/usr/bin/sha256sum", big.string()});
  for (int i = 0; i < rounds; ++i) {
    key_ms.push_back(timed_ms([&] {
      if (!model_render_cache_key(big.string())) die("cache key");
    }));
    sum_ms.push_back(timed_run({"/usr/bin/sha256sum", big.string()}));
  }

  // 3. Cold thumbnails of 10 models, two at a time against one at a time.
  auto store = open_local_drawing(d10.string());
  if (!store) die("open d10");
  auto models = list_local_elements(*store, std::string("model"), std::nullopt, std::nullopt);
  if (!models || models->size() != 10) die("list d10");
  auto cache = model_render_cache_key(d10.string());
  if (!cache) die("cache key d10");
  auto cold = [&](std::size_t chunk_size) {
    for (int i = 0; i < 10; ++i)
      fs::remove(render_cache_entry_path(*cache, (*models)[static_cast<std::size_t>(i)].id));
    const fs::path temp = root / "tmp" / "thumbs";
    fs::create_directories(temp);
    nlohmann::json entries = nlohmann::json::array();
    const double ms = timed_ms([&] {
      SharedPythonRuntime python;  // one resolution per render, as render_local has it
      for (std::size_t start = 0; start < models->size(); start += chunk_size) {
        std::vector<ElementSummary> chunk(
            models->begin() + static_cast<std::ptrdiff_t>(start),
            models->begin() +
                static_cast<std::ptrdiff_t>(std::min(models->size(), start + chunk_size)));
        if (!render_model_previews(chunk, *cache, temp, d10.string(), entries, &python))
          die("thumbnails");
      }
    });
    fs::remove_all(temp);
    if (entries.size() != 10) die("thumbnails missing");
    return ms;
  };
  std::vector<double> two, one;
  for (int i = 0; i < rounds; ++i) {
    two.push_back(cold(2));
    one.push_back(cold(1));
  }
  if (cached_entries(cache->dir) < 10) die("cache entries missing");

  const double h = median(hit), a = median(alone), k = median(key_ms), s = median(sum_ms),
               t2 = median(two), t1 = median(one);
  std::printf("%d rounds, medians\n", rounds);
  std::printf("render, 50 cached thumbnails   %9.1f ms\n", h);
  std::printf("stand-in renderer alone        %9.1f ms   ratio %.2fx\n", a, h / a);
  std::printf("cache key of a 100 MB drawing  %9.1f ms\n", k);
  std::printf("sha256sum of it                %9.1f ms   ratio %.2fx\n", s, k / s);
  std::printf("10 cold thumbnails, 2 threads  %9.1f ms\n", t2);
  std::printf("10 cold thumbnails, 1 thread   %9.1f ms   speed-up %.2fx\n", t1, t1 / t2);
  set_executable_dir_for_tests(std::nullopt);
  fs::remove_all(root);
  return 0;
}
