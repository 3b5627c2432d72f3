// run-sql's query mode printed as its rows are read, against the held result it replaces:
// the same bytes in every output mode over seeded tables of hostile values and queries, the
// same refusals and errors before any output, and a peak that does not grow with the rows.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/run_sql.h"
#include "local/sql_rows_printer.h"
#include "local_fixtures.h"
#include "output/stdout_writer.h"
#include "support/captured_stdout.h"
#include "support/cli_runner.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// A value of every storage class, the awkward ones often: NULL, integers at the edges,
// reals with infinities and negative zero, texts with quotes, escapes, invalid UTF-8 and
// line feeds, blobs.
std::string random_value(std::mt19937& rng) {
  static const char* const kValues[] = {"NULL",
                                        "0",
                                        "-0.0",
                                        "9223372036854775807",
                                        "-9223372036854775808",
                                        "1e308*10",
                                        "-1e308*10",
                                        "0.1",
                                        "1.0",
                                        "3.25e-300",
                                        "''",
                                        "'a\"b\\\\c'",
                                        "'line\nfeed'",
                                        "CAST(x'61ff62' AS TEXT)",
                                        "x''",
                                        "x'00ff'",
                                        "'é ✓'",
                                        "char(9, 0, 31)",
                                        "char(8, 12, 13, 127, 128, 159, 65533)",
                                        "CAST(x'c3' AS TEXT)",
                                        "CAST(x'eda080f4908080' AS TEXT)",
                                        "123.456",
                                        "1e100",
                                        "-2.5e-7",
                                        "'{}'"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kValues) - 1);
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: {
      // Text of random bytes, long enough to cross the words a text is scanned in.
      std::string hex;
      for (int i = std::uniform_int_distribution<int>(0, 40)(rng); i > 0; --i) {
        const unsigned byte = std::uniform_int_distribution<unsigned>(0, 255)(rng);
        hex += fmt::format("{:02x}", rng() % 2 ? byte % 128 : byte);
      }
      return fmt::format("CAST(x'{}' AS TEXT)", hex);
    }
    case 1:
      // A real of any size and sign, whole ones too.
      return fmt::format("{:.17g}",
                         std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng),
                                    std::uniform_int_distribution<int>(-1074, 1023)(rng)));
    default:
      return kValues[pick(rng)];
  }
}

TEST(LocalSqlStream, PrintsTheBytesOfTheHeldResultInEveryMode) {
  const fs::path dir = fresh_folder();
  std::mt19937 rng(20261217);
  for (int round = 0; round < 12; ++round) {
    // A table of a few columns and rows, some column names repeated or empty in the queries.
    const int rows = std::uniform_int_distribution<int>(0, 6)(rng);
    std::string sql = "CREATE TABLE t (a, b, c);";
    for (int r = 0; r < rows; ++r) {
      sql += fmt::format("INSERT INTO t VALUES ({}, {}, {});", random_value(rng), random_value(rng),
                         random_value(rng));
    }
    const fs::path drawing = make_drawing(dir / fmt::format("d{}.jex", round), sql);
    for (std::string_view query :
         {"SELECT * FROM t", "SELECT a, b AS a, c AS \"\" FROM t", "SELECT * FROM t WHERE 0",
          "SELECT c AS \"z\", a AS \"x\"\"y\", b AS \"é\\\", a AS \"A\" FROM t",
          "SELECT count(*) AS n, max(a) FROM t", "  -- nothing\n", "PRAGMA user_version",
          "SELECT id, label FROM elements", "SELECT 1 AS x UNION ALL SELECT 2"}) {
      for (OutputMode mode : {OutputMode::Json, OutputMode::Raw, OutputMode::Human}) {
        auto store = open_local_drawing(drawing.string());
        ASSERT_TRUE(store.has_value());
        const std::string held = captured_stdout([&] {
          auto result = run_local_sql_query(*store, query);
          ASSERT_TRUE(result.has_value()) << query;
          print_sql_query_result(mode, *result);
        });
        const std::string streamed = captured_stdout([&] {
          SqlRowsPrinter printer(mode);
          ASSERT_TRUE(stream_local_sql_query(*store, query, printer).has_value()) << query;
        });
        EXPECT_EQ(streamed, held) << query << " mode " << static_cast<int>(mode) << " round "
                                  << round;
      }
    }
  }
}

// Rows past the spool's memory wait in its file and come out the same.
TEST(LocalSqlStream, AResultLargerThanTheSpoolsMemoryPrintsTheSameBytes) {
  const fs::path drawing = make_drawing(fresh_folder() / "d.jex", "");
  const std::string query =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
      "SELECT i, 'row ' || i || ' é\"' AS t, i / 7.0 AS r FROM n";
  for (OutputMode mode : {OutputMode::Json, OutputMode::Raw, OutputMode::Human}) {
    auto store = open_local_drawing(drawing.string());
    ASSERT_TRUE(store.has_value());
    const std::string held = captured_stdout([&] {
      auto result = run_local_sql_query(*store, query);
      ASSERT_TRUE(result.has_value());
      print_sql_query_result(mode, *result);
    });
    const std::string streamed = captured_stdout([&] {
      SqlRowsPrinter printer(mode);
      ASSERT_TRUE(stream_local_sql_query(*store, query, printer).has_value());
    });
    ASSERT_GT(held.size(), 2 * OutputSpool::kMemoryBytes);
    EXPECT_TRUE(streamed == held) << "mode " << static_cast<int>(mode);
  }
}

TEST(LocalSqlStream, FailsBeforeAnyOutputAsTheHeldQueryFails) {
  const fs::path drawing = make_drawing(fresh_folder() / "d.jex", R"sql(
      CREATE TABLE t (v);
      INSERT INTO t VALUES (1), (2), ('x');
  )sql");
  for (std::string_view query :
       {"SELECT nope FROM t", "SELECT ?", "DELETE FROM t", "PRAGMA user_version = 3",
        // A failure on the last row: nothing may be printed before it.
        "SELECT CASE WHEN v = 'x' THEN json('{') ELSE v END FROM t"}) {
    auto store = open_local_drawing(drawing.string());
    ASSERT_TRUE(store.has_value());
    auto held = run_local_sql_query(*store, query);
    ASSERT_FALSE(held.has_value()) << query;
    std::optional<CliResult<void>> streamed;
    const std::string out = captured_stdout([&] {
      SqlRowsPrinter printer(OutputMode::Human);
      streamed = stream_local_sql_query(*store, query, printer);
    });
    ASSERT_FALSE(streamed->has_value()) << query;
    EXPECT_EQ(streamed->error().display(), held.error().display()) << query;
    EXPECT_EQ(out, "") << query;
  }
}

// What a query prints through `store`, or its error's text.
std::string query_output(CliResult<LocalDrawingStore>& store, std::string_view query,
                         OutputMode mode) {
  if (!store) return "open failed: " + store.error().display();
  std::optional<CliResult<void>> streamed;
  std::string out = captured_stdout([&] {
    SqlRowsPrinter printer(mode);
    streamed = stream_local_sql_query(*store, query, printer);
  });
  return *streamed ? out : out + "error: " + (*streamed).error().display();
}

// Seeded: run-sql's read path on a gzip drawing (in memory when small, else the expansion
// cache, first publishing an entry and then from it) prints what a working copy of the
// drawing prints, refusals and errors included.
TEST(LocalSqlStream, ReadsOfAGzipDrawingPrintWhatItsWorkingCopyPrints) {
  const fs::path dir = fresh_folder();
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  std::mt19937 rng(20261218);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int rows = std::uniform_int_distribution<int>(0, 6)(rng);
    std::string sql = "CREATE TABLE t (a, b, c);";
    for (int r = 0; r < rows; ++r) {
      sql += fmt::format("INSERT INTO t VALUES ({}, {}, {});", random_value(rng), random_value(rng),
                         random_value(rng));
    }
    // Past the threshold of the cache in every other round: blobs that do not compress.
    const bool large = round % 2 == 1;
    sql += fmt::format(
        "CREATE TABLE pad (x); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
        "WHERE i + 1 < {}) INSERT INTO pad SELECT randomblob(1000) FROM n;",
        large ? 2 * kExpansionCacheAbove / 1000 : 10);
    if (round % 3 == 0) sql += "PRAGMA journal_mode = WAL;";
    const fs::path plain = make_drawing(dir / fmt::format("d{}.jex", round), sql);
    const fs::path gz = gzip_drawing(plain, dir / fmt::format("g{}.jex", round));
    auto working = open_local_drawing(gz.string());
    // The first read publishes the cache's entry, the second reads from it.
    CliResult<LocalDrawingStore> reads[] = {open_local_drawing_to_read(gz.string()),
                                            open_local_drawing_to_read(gz.string())};
    for (auto& store : reads) {
      ASSERT_TRUE(store.has_value());
      EXPECT_EQ(store->in_memory(), !large);
      const auto copy = store->expanded_copy();
      EXPECT_EQ(copy && copy->string().starts_with((dir / "cache").string()), large);
    }
    for (std::string_view query :
         {"SELECT * FROM t", "SELECT a, b AS a, c AS \"\" FROM t",
          "SELECT count(*), sum(length(x)) FROM pad", "SELECT id, label FROM elements",
          "PRAGMA user_version", "PRAGMA integrity_check", "SELECT nope FROM t", "SELECT ?",
          "DELETE FROM t", "BEGIN IMMEDIATE", "  -- nothing\n"}) {
      for (OutputMode mode : {OutputMode::Json, OutputMode::Raw, OutputMode::Human}) {
        const std::string want = query_output(working, query, mode);
        for (auto& store : reads) {
          EXPECT_EQ(query_output(store, query, mode), want)
              << query << " mode " << static_cast<int>(mode);
        }
      }
    }
  }
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(leftovers(dir / "tmp", "plotvane_local_"), std::vector<std::string>{});
}

// A drawing of `rows` rectangles (which need no kind rows), each with a label.
fs::path rectangles(const fs::path& dir, int rows) {
  return make_drawing(
      dir / fmt::format("q{}.jex", rows),
      fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
          "INSERT INTO elements (id, element_type, label, z_index) "
          "SELECT 'element-' || i, 'rectangle', 'label of element ' || i, i FROM n;",
          rows));
}

// Peak resident memory of the tool run with `args` (its output dropped), in KiB. The child
// is forked from this small test process, whose own size is the floor of the figure.
long peak_kib(const std::vector<std::string>& args) {
  const std::string cli = cli_binary().string();
  std::vector<char*> argv{const_cast<char*>(cli.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return usage.ru_maxrss;
}

long query_peak_kib(const fs::path& dir, int rows) {
  return peak_kib({"--json", "run-sql", rectangles(dir, rows).string(),
                   "SELECT id, label, z_index FROM elements"});
}

TEST(LocalSqlStream, PeakMemoryDoesNotGrowWithTheRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  // Holding 100k rows as JSON objects took tens of MiB more than 10k; printing them as they
  // are read takes the same few MiB for both.
  const fs::path dir = fresh_folder();
  const long small = query_peak_kib(dir, 10'000);
  const long large = query_peak_kib(dir, 100'000);
  EXPECT_LT(large - small, 16 * 1024) << small << " KiB at 10k rows, " << large << " KiB at 100k";
}

// A one-row change reads the changed element, not the drawing: the label update (whose
// search index triggers run inside it) peaks the same on 10k rectangles and on 100k, where
// reading every element took tens of MiB more.
TEST(LocalSqlStream, AOneRowChangeReadsOnlyWhatItChanged) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  const fs::path dir = fresh_folder();
  auto mutate_peak = [&](int rows) {
    return peak_kib({"run-sql", "--mutate", rectangles(dir, rows).string(),
                     "UPDATE elements SET label = label || 'x' WHERE id = 'element-7'"});
  };
  const long small = mutate_peak(10'000);
  const long large = mutate_peak(100'000);
  EXPECT_LT(large - small, 8 * 1024)
      << small << " KiB at 10k elements, " << large << " KiB at 100k";
}

}  // namespace
}  // namespace plotvane::cli
