// The desktop's drawing save (lock, temporary file, fsync, rename, folder fsync) of a
// 100k-element document written by the project's writer, against `cp` and against
// `cp` followed by `sync` of the same file, to the same folder, in one run. Each is
// timed several times; the median counts. One untimed save warms the process up.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/drawing_save.h"
#include "files/fs_answer.h"
#include "jex/document.h"
#include "jex/model/document.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Lays the elements out on a grid 1000 wide, with rectangles at even indexes and texts at odd
// ones. Element 2345 is a text at x 345, y 2, since the row comes from integer division.
jex::ExportedDataState document_of(std::size_t n) {
  jex::ExportedDataState doc;
  doc.id = "bench";
  doc.version = "4.0.2";
  doc.source = "desktop_save_bench";
  doc.type = "jex";
  jex::JexLayer layer;
  layer.id = "layer-0";
  layer.base.label = "layer";
  doc.layers.push_back(layer);
  doc.elements.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    jex::JexElementBase b;
    b.id = "el-" + std::to_string(i);
    b.x = static_cast<double>(i % 1000);
    b.y = static_cast<double>(i / 1000);
    b.width = 40;
    b.height = 20;
    b.is_visible = true;
    b.version = 1;
    b.seed = static_cast<std::int32_t>(i);
    // A float represents whole numbers exactly up to 16,777,216, so the 100000 elements used here
    // get distinct values.
    b.z_index = static_cast<float>(i);
    b.layer_id = "layer-0";
    if (i % 2 == 0) {
      jex::JexRectangleElement r;
      r.base = b;
      doc.elements.push_back(r);
    } else {
      jex::JexTextElement t;
      t.base = b;
      t.text = "Note " + std::to_string(i);
      doc.elements.push_back(t);
    }
  }
  return doc;
}

// Sorts its own copy and takes the upper middle for an even count; an empty list is not allowed,
// so rounds must be at least 1.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double time_ms(int rounds, F f) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    f();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_ms(samples);
}

// Blocks until the shell finishes, so it can be timed directly; a non-zero status ends the
// benchmark, and no failed command becomes a sample.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // The process id in the name keeps simultaneous runs out of each other's folder.
  fs::path folder =
      fs::temp_directory_path() / ("desktop-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path source = folder / "source.jex";
  if (auto written = jex::write_document_file(document_of(100000), source); !written) {
    std::fprintf(stderr, "the writer failed\n");
    return 1;
  }
  std::ifstream in(source, std::ios::binary);
  // The whole file is in memory before timing starts, so reading the source is not charged to the
  // save, whereas cp does read it. The extra parentheses stop the line from being parsed as a
  // function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  fs::path target = folder / "target.jex";
  std::string answer;
  // Building the JSON answer is part of the timed work. Each call overwrites answer, so the check
  // below sees the last round's result.
  auto save = [&] {
    answer = plotvane::app::to_json(
        plotvane::app::save_native_drawing(target.string(), bytes, std::nullopt, true));
  };
  // This also creates the target, so the timed saves replace an existing file.
  save();  // warm-up
  double ours = time_ms(rounds, save);
  if (answer != R"({"success":true})") {
    std::fprintf(stderr, "save failed: %s\n", answer.c_str());
    return 1;
  }
  // The single quotes keep spaces in the temporary path from splitting the arguments in the shell.
  std::string cp = "cp '" + source.string() + "' '" + (folder / "copy.jex").string() + "'";
  double copy = time_ms(rounds, [&] { run(cp); });
  double copy_sync =
      time_ms(rounds, [&] { run(cp + " && sync '" + (folder / "copy.jex").string() + "'"); });
  // What starting a command costs here (the shell std::system runs), paid by both cp lines.
  double start = time_ms(rounds, [&] { run("true"); });
  std::printf("document: 100000 elements, %zu bytes; %d rounds each, medians\n", bytes.size(),
              rounds);
  std::printf("save_native_drawing  %8.2f ms\n", ours);
  std::printf("cp                   %8.2f ms  (save / cp = %.2fx)\n", copy, ours / copy);
  std::printf("cp + sync            %8.2f ms  (save / cp+sync = %.2fx)\n", copy_sync,
              ours / copy_sync);
  // Subtracts the bare command cost from both cp times: a 60 ms save, a 25 ms cp and a 5 ms start
  // give 60 / 20 = 3.00x. The floor of 0.01 keeps the divisor positive when noise makes the
  // difference zero or negative.
  std::printf(
      "starting a command   %8.2f ms  (net of it: save / cp = %.2fx, save / cp+sync = %.2fx)\n",
      start, ours / std::max(copy - start, 0.01), ours / std::max(copy_sync - start, 0.01));
  fs::remove_all(folder);
  return 0;
}
