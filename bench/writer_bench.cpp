// Writing documents of 10k and 100k mixed elements (all fifteen kinds in turn, with fills,
// strokes, memberships and points) into a fresh export session, in elements per second.
// The peer, measured in the same run, inserts the same number of rows into one plain
// 27-column table through one cached statement in one transaction: the floor that any
// SQLite writer of these elements stands on. The ratio says how much the full schema (the
// satellite and style tables, the indexes and the full-text triggers) costs on top.
//
// Session creation and teardown are not timed. The first touch of fresh memory is slow on
// this machine, so one untimed write warms the process up before the benchmarks run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jex/document.h"
#include "jex/model/document.h"
#include "storage/sessions/session.h"

namespace {

using namespace jex;

ElementContentBase content(std::string src) {
  ElementContentBase c;
  c.src = std::move(src);
  c.visible = true;
  c.opacity = 1.0;
  return c;
}

JexElementBase base(std::size_t i) {
  JexElementBase b;
  b.id = "el-" + std::to_string(i);
  b.x = static_cast<double>(i % 1000);
  b.y = static_cast<double>(i / 1000);
  b.width = 40;
  b.height = 20;
  b.label = i % 3 == 0 ? "part " + std::to_string(i) : "";
  b.is_visible = true;
  b.version = 1;
  b.seed = static_cast<std::int32_t>(i);
  b.updated = 1700000000000 + static_cast<std::int64_t>(i);
  b.z_index = static_cast<float>(i);
  b.layer_id = "layer-" + std::to_string(i % 4);
  if (i % 5 == 0) b.group_ids = {"group-" + std::to_string(i % 7)};
  b.styles.opacity = 1.0;
  b.styles.background = {ElementBackground{content("#ddeeff")}};
  ElementStroke s;
  s.content = content("#000000");
  s.width = 1;
  if (i % 4 == 0) s.style.dash = std::vector<double>{4, 2};
  b.styles.stroke = {s};
  return b;
}

std::vector<JexPoint> points(std::size_t n) {
  std::vector<JexPoint> out;
  for (std::size_t k = 0; k < n; ++k)
    out.push_back(JexPoint{static_cast<double>(k), static_cast<double>(k * k), std::nullopt});
  return out;
}

JexElementEnum element(std::size_t i) {
  JexElementBase b = base(i);
  switch (i % 15) {
    case 0:
      return JexRectangleElement{b};
    case 1:
      return JexPolygonElement{b, 6};
    case 2:
      return JexEllipseElement{b, 1.0f, 0.0, 6.283185307, false};
    case 3:
      return JexEmbeddableElement{b};
    case 4:
      return JexPdfElement{b, std::string("file-1"), DocumentGridConfig{1, 0, 0, false, 1}};
    case 5:
      return JexTableElement{b, {}, std::nullopt, DocumentGridConfig{1, 0, 0, false, 1}};
    case 6:
      return JexImageElement{b, std::string("file-2"), 11, {1.0, 1.0}};
    case 7: {
      JexTextElement t{b};
      t.text = "Note " + std::to_string(i) + " on the drawing";
      t.style.font_family = "Roboto Mono";
      return t;
    }
    case 8: {
      JexLinearElement l;
      l.linear.base = b;
      l.linear.points = points(4);
      l.linear.lines = {JexLine{{0, std::nullopt}, {1, std::nullopt}},
                        JexLine{{1, std::nullopt}, {2, std::nullopt}},
                        JexLine{{2, std::nullopt}, {3, std::nullopt}}};
      return l;
    }
    case 9: {
      JexArrowElement a;
      a.linear.base = b;
      a.linear.points = points(2);
      a.linear.end_binding = JexPointBinding{
          "el-0", 0.5f, 4, std::nullopt, std::nullopt, JexHead{10, std::nullopt, 8}};
      return a;
    }
    case 10: {
      JexFreeDrawElement f{b};
      f.points = points(16);
      f.pressures = std::vector<float>(16, 0.5f);
      f.easing = "easeOutSine";
      return f;
    }
    case 11:
      return JexFrameElement{JexStackElementBase{b, JexStackBase{"frame"}, false, true}};
    case 12:
      return JexPlotElement{JexStackElementBase{b, JexStackBase{"plot"}, true, true}};
    case 13: {
      JexDocElement d{b};
      d.text = "# Section\nbody text";
      d.referenced_file_ids = {"file-1"};
      return d;
    }
    default: {
      JexModelElement m{b};
      m.model_type = "PYTHON";
      m.code = "box(1, 2, 3)";
      m.file_ids = {"file-3"};
      m.viewer_state = Viewer3DState{};
      return m;
    }
  }
}

ExportedDataState document_of(std::size_t n) {
  ExportedDataState doc;
  doc.id = "bench";
  doc.version = "4.0.2";
  doc.source = "writer_bench";
  doc.type = "jex";
  for (int k = 0; k < 4; ++k) {
    doc.layers.push_back(JexLayer{"layer-" + std::to_string(k), JexStackBase{"layer"}});
  }
  for (int k = 0; k < 7; ++k) {
    doc.groups.push_back(JexGroup{"group-" + std::to_string(k), JexStackBase{"group"}});
  }
  doc.elements.reserve(n);
  for (std::size_t i = 0; i < n; ++i) doc.elements.push_back(element(i));
  return doc;
}

JexSession fresh_session(benchmark::State& state) {
  auto session = create_export_session();
  if (!session) {
    state.SkipWithError(session.error().text().c_str());
    std::abort();
  }
  return std::move(*session);
}

void BM_WriteDocument(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const ExportedDataState doc = document_of(n);
  for (auto _ : state) {
    state.PauseTiming();
    JexSession session = fresh_session(state);
    state.ResumeTiming();
    auto written = write_document(session, doc, kSessionChunkSize);
    if (!written) state.SkipWithError(written.error().text().c_str());
    state.PauseTiming();
    // The session and its files go away untimed.
    { JexSession done = std::move(session); }
    state.ResumeTiming();
  }
  state.counters["elements_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The peer: the same number of rows into one plain table with the width of `elements`.
void BM_PlainInsertPeer(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const ExportedDataState doc = document_of(n);
  for (auto _ : state) {
    state.PauseTiming();
    JexSession session = fresh_session(state);
    sqlite3* db = session.connection();
    std::string columns = "c1";
    std::string params = "?1";
    for (int c = 2; c <= 27; ++c) {
      columns += ", c" + std::to_string(c);
      params += ", ?" + std::to_string(c);
    }
    sqlite3_exec(db, ("CREATE TABLE peer (" + columns + ")").c_str(), nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO peer VALUES (" + params + ")").c_str(), -1, &stmt,
                       nullptr);
    for (const JexElementEnum& e : doc.elements) {
      const JexElementBase& b = element_base(e);
      sqlite3_bind_text(stmt, 1, b.id.data(), static_cast<int>(b.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, element_tag(e).data(), static_cast<int>(element_tag(e).size()),
                        SQLITE_STATIC);
      for (int c = 3; c <= 27; ++c) sqlite3_bind_double(stmt, c, b.x + c);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    { JexSession done = std::move(session); }
    state.ResumeTiming();
  }
  state.counters["elements_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_WriteDocument)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainInsertPeer)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints writer / peer time per size once all runs are in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::string size =
          name.substr(name.find('/') + 1, name.find("/real") - name.find('/') - 1);
      (name.rfind("BM_WriteDocument", 0) == 0 ? writer_ : peer_)[size] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [size, writer_ms] : writer_) {
      auto peer = peer_.find(size);
      if (peer == peer_.end() || peer->second <= 0) continue;
      std::printf("%s elements: writer %.1f ms, plain-insert peer %.1f ms, ratio %.2fx\n",
                  size.c_str(), writer_ms, peer->second, writer_ms / peer->second);
    }
  }

 private:
  std::map<std::string, double> writer_;
  std::map<std::string, double> peer_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    // Warm-up: one untimed write, so that page faults of fresh memory do not land in the
    // first timed run.
    const ExportedDataState doc = document_of(10000);
    auto session = create_export_session();
    if (session) (void)write_document(*session, doc, kSessionChunkSize);
    std::printf("warm-up: one untimed write of 10000 elements done before timing\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
