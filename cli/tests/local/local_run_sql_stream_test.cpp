// run-sql's query mode printed as its rows are read, against the held result it replaces:
// the same bytes in every output mode over seeded tables of hostile values and queries, the
// same refusals and errors before any output.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>

#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/run_sql.h"
#include "local/sql_rows_printer.h"
#include "local_fixtures.h"
#include "output/stdout_writer.h"
#include "plotvane/platform/random.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// What `print` writes to standard output (fd 1 points at a file meanwhile).
std::string captured_stdout(const std::function<void()>& print) {
  stdout_writer().flush();
  const fs::path file = fs::temp_directory_path() / ("out-" + platform::random_alphanumeric(8));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  print();
  stdout_writer().flush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  std::string out = read_bytes(file);
  fs::remove(file);
  return out;
}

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
                                        "'{}'"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kValues) - 1);
  return kValues[pick(rng)];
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
          "SELECT count(*) AS n, max(a) FROM t", "  -- nothing\n", "PRAGMA user_version = 3",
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

TEST(LocalSqlStream, FailsBeforeAnyOutputAsTheHeldQueryFails) {
  const fs::path drawing = make_drawing(fresh_folder() / "d.jex", R"sql(
      CREATE TABLE t (v);
      INSERT INTO t VALUES (1), (2), ('x');
  )sql");
  for (std::string_view query : {"SELECT nope FROM t", "SELECT ?", "DELETE FROM t",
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

}  // namespace
}  // namespace plotvane::cli
