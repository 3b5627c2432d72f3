// Listings printed as they are read: the bytes of every mode against the whole-list
// printer, the one snapshot both readings see, and a peak memory that does not grow
// with the number of rows.
#include "local/local_listing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

#include "local/drawing_store.h"
#include "local/element_rows_printer.h"
#include "local/local_printers.h"
#include "local/local_queries.h"
#include "local_fixtures.h"
#include "output/printers.h"
#include "support/captured_stdout.h"
#include "support/cli_runner.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// Prints the records through the printer in the order it needs, begin, one call per row, then end,
// and returns what reached stdout. The printer is taken by value, so a row count or separator
// state from one call cannot leak into the next.
template <typename T>
std::string streamed(RecordListPrinter<T> printer, const std::vector<T>& records) {
  return captured_stdout([&] {
    printer.begin();
    for (const auto& r : records) printer.row(r);
    printer.end();
  });
}

// The whole-list printer is the reference: the streamed bytes must equal its output, separators
// and final newline included. Human mode is left out because its table has a test of its own
// below.
template <typename T>
void expect_machine_forms_of_the_whole_list(const std::vector<T>& records) {
  for (OutputMode mode : {OutputMode::Json, OutputMode::Raw}) {
    const std::string whole = captured_stdout([&] { print_record_result(mode, records, [] {}); });
    EXPECT_EQ(streamed(RecordListPrinter<T>(mode, {}), records), whole)
        << records.size() << " records, mode " << static_cast<int>(mode);
  }
}

// A width of 100 and a height of 0.1 put a whole and a fractional number in each row; the fields
// not set here keep their defaults.
ElementSummary element(std::string id, std::optional<std::string> label) {
  ElementSummary e;
  e.id = std::move(id);
  e.element_type = "rectangle";
  e.label = std::move(label);
  e.width = 100;
  e.height = 0.1;
  return e;
}

// The odd record collects what JSON output must treat specially: quotes, a backslash, a newline, a
// control character, a byte that is not UTF-8, and infinity and NaN, for which JSON has no number.
// The test does not say how these are written, only that both printers write them alike.
TEST(ListPrinter, MachineFormsAreTheBytesOfTheWholeList) {
  ElementSummary odd = element("é\"\\\n\x01", "bad \xff utf-8");
  odd.x = std::numeric_limits<double>::infinity();
  odd.y = std::nan("");
  odd.layer_id = "L";
  odd.locked = true;
  odd.code = "print(1)\n";
  const std::vector<ElementSummary> elements{element("a", std::nullopt), odd, element("c", "")};
  // Prefixes of the list: none, one without a separator, and all three with the odd record between
  // two plain ones.
  for (std::size_t n : {0u, 1u, 3u}) {
    expect_machine_forms_of_the_whole_list(
        std::vector<ElementSummary>(elements.begin(), elements.begin() + n));
  }

  // One issue has no messages and one has two, so both an empty and a filled nested list are
  // printed, with and without a message author and a dismissal reason.
  IssueSummary bare{"i1", 1, "Crack", "open", std::nullopt, "u", 1, 2, {}};
  IssueSummary talked{"i2", 2, "Leak", "dismissed", "duplicate", "u", 3, 4, {}};
  talked.messages = {{"m1", std::nullopt, "first", 5}, {"m2", "Ann", "second\nline", 6}};
  expect_machine_forms_of_the_whole_list(std::vector<IssueSummary>{bare, talked});

  ExternalFileSummary file{"f1", "r1", "a.txt", "text/plain", 6, "abc"};
  expect_machine_forms_of_the_whole_list(
      std::vector<ExternalFileSummary>{file, {"f2", {}, {}, {}, {}, {}}});
}

// "Wände" has five characters in six bytes. In a column of 24 it needs 19 spaces; padding by bytes
// would give 18 and shift the columns after it.
TEST(ListPrinter, HumanElementTableCountsItsRowsAndPadsByCharacters) {
  // The rule is as wide as the table: 36 + 12 + 24 + 8 + 8 for the columns plus 4 spaces between
  // them is 92.
  const std::string head = fmt::format("{:<36} {:<12} {:<24} {:<8} {:<8}\n{}\n", "ID", "TYPE",
                                       "LABEL", "WIDTH", "HEIGHT", std::string(92, '-'));
  // Without rows the head and the total are still printed.
  EXPECT_EQ(streamed(element_list_printer(OutputMode::Human), {}), head + "\nTotal elements: 0\n");
  EXPECT_EQ(
      streamed(element_list_printer(OutputMode::Human),
               {element("a", "Wände"), element("b", std::nullopt)}),
      head +
          fmt::format("{:<36} {:<12} Wände{:<19} {:<8} {:<8}\n", "a", "rectangle", "", "100.0",
                      "0.1") +
          fmt::format("{:<36} {:<12} {:<24} {:<8} {:<8}\n", "b", "rectangle", "-", "100.0", "0.1") +
          "\nTotal elements: 2\n");
}

class LocalListingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_folder(); }
  fs::path dir_;
};

// A desktop save that lands between the two readings must not show in the second: the
// rows printed are the rows checked.
TEST_F(LocalListingTest, BothReadingsSeeTheRowsOfOneSnapshot) {
  // In WAL mode another connection can commit while a reader holds its snapshot. With a rollback
  // journal the insert made during the listing would be blocked by the open read.
  const fs::path drawing = make_drawing(
      dir_ / "w.jex",
      "PRAGMA journal_mode = WAL;"
      "INSERT INTO elements (id, element_type, label, z_index) VALUES ('a', 'text', 'A', 1);");
  auto store = open_local_drawing(drawing.string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  // Reads all elements without a filter. It serves both passes: the first throws the rows away,
  // the second prints them.
  auto each = [&](const RecordVisitor<ElementSummary>& visit) {
    return for_each_local_element(*store, std::nullopt, std::nullopt, std::nullopt, visit);
  };
  auto printer = ls_elements_printer(OutputMode::Raw);
  CliResult<void> printed;
  const std::string out = captured_stdout([&] {
    // The listing takes two readers, one to check and one to print, so the test can slip a write
    // in between them.
    printed = print_local_listing(
        *store, printer,
        [&]() -> CliResult<std::uint64_t> {
          // The insert comes after the first reading has finished and before the second starts. If
          // the two did not share a snapshot, 'b' would be printed without having been checked.
          auto rows = each([](ElementSummary&&) {});
          exec_sql(drawing,
                   "INSERT INTO elements (id, element_type, z_index) VALUES ('b', 'text', 2);");
          return rows;
        },
        each);
  });
  ASSERT_TRUE(printed.has_value()) << printed.error().display();
  EXPECT_EQ(out, R"([{"id":"a","element_type":"text","label":"A","x":0.0,"y":0.0,"width":0.0,)"
                 R"("height":0.0,"is_visible":true,"locked":false}])"
                 "\n");
  auto later = list_local_elements(*store, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->size(), 2u);  // the snapshot ended with the listing
}

// The cells of generated element rows, as SQL literals: the values every reader takes
// (texts to escape, awkward reals) and, rarely, the ones a column rule refuses.
struct CellChoices {
  // Each entry is SQL source, not a plain value, so texts carry their own quotes and may be
  // expressions such as char(1) || 'x'.
  std::vector<std::string> good, bad;
};

// The last accepted text contains a NUL, so a reader has to take the length from SQLite instead of
// stopping at a terminator. The refused cells are numbers, a blob, and bytes cast to text that are
// not valid UTF-8.
const CellChoices kTextCells{
    {"'plain'", "''", "'q\"b\\s/'", "'line\nnext\ttab\r'", "char(1) || 'x' || char(127)", "'é中😀'",
     "char(133) || 'c1'", "'a%_b'", "char(0) || 'nul'"},
    {"7", "1.5", "X'00ff'", "CAST(X'61ff62' AS TEXT)", "CAST(X'61e282' AS TEXT)",
     "CAST(X'eda080' AS TEXT)", "CAST(X'c0af' AS TEXT)"}};
// Accepted cells include integers, among them 9007199254740993, which a double cannot hold
// exactly, and literals such as 9e999 that overflow to infinity. The text '12' is refused although
// it looks like a number, because the stored class decides.
const CellChoices kNumberCells{
    {"-0.0", "0.0", "1.0", "5.0", "0.1", "1e300", "-1e-300", "5e-324", "1.7976931348623157e308",
     "123456789.125", "1e21", "1e-7", "2.5e-5", "9e999", "-9e999", "3", "-12", "9007199254740993",
     "4611686018427387904"},
    {"NULL", "'abc'", "'12'", "X'01'"}};
// The accepted range is that of a signed 32-bit integer with both ends included; one step beyond
// either end is refused. NULL is accepted.
const CellChoices kFlagCells{{"NULL", "0", "1", "-1", "2147483647", "-2147483648"},
                             {"2147483648", "-2147483649", "1.5", "'yes'", "X'00'"}};

// One generated drawing, a copy of `blank` (a drawing of the schema): `rows` elements whose
// cells are each refused with `odd_rate`. The tables are made without types or NOT NULL, so
// every cell keeps the class it was given.
fs::path generated_drawing(const fs::path& blank, const fs::path& path, std::mt19937_64& random,
                           int rows, double odd_rate, const std::string& padding = "") {
  // Decides per cell whether to draw a refused value, then picks evenly from the list. The
  // distribution includes its upper bound, hence size() - 1.
  const auto pick = [&](const CellChoices& cells) -> const std::string& {
    const bool odd = std::bernoulli_distribution(odd_rate)(random);
    const auto& from = odd ? cells.bad : cells.good;
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  // Used for the columns in which NULL is allowed: three times in ten it gives NULL, otherwise a
  // cell from the list.
  const auto maybe = [&](const CellChoices& cells) {
    return std::bernoulli_distribution(0.3)(random) ? std::string("NULL") : pick(cells);
  };
  const std::vector<std::string> types{"'rectangle'", "'text'", "'model'"};
  // The copied file already has both tables, so they are dropped before the untyped ones are made.
  // The transaction opened here is closed by the COMMIT added when the script runs, which makes
  // all inserts one commit.
  std::string sql =
      "BEGIN; DROP TABLE elements; DROP TABLE element_model;"
      "CREATE TABLE elements (id, element_type, label, description, x, y, width, height, "
      "layer_id, frame_id, is_visible, locked, is_deleted, z_index);"
      "CREATE TABLE element_model (element_id, model_type, code, thumbnail);";
  for (int i = 0; i < rows; ++i) {
    // Three ids in ten get a text cell appended, so awkward characters reach the id column as
    // well.
    const bool plain_id = std::bernoulli_distribution(0.7)(random);
    const std::string id =
        plain_id ? fmt::format("'e{}'", i) : fmt::format("'e{}' || ", i) + pick(kTextCells);
    // Mostly the types that the filters ask for, so that filtered listings are not empty as a
    // rule.
    const std::string type =
        std::bernoulli_distribution(0.8)(random)
            ? types[std::uniform_int_distribution<std::size_t>(0, types.size() - 1)(random)]
            : pick(kTextCells);
    // In SQL, NULL || 'www' is still NULL, so padding lengthens only the labels that exist. About
    // one row in ten is deleted and must stay out of the listing, and half the rows are placed on
    // layer L1 for the layer filter.
    sql += fmt::format(
        "INSERT INTO elements VALUES ({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});", id,
        type, maybe(kTextCells) + (padding.empty() ? "" : " || '" + padding + "'"),
        pick(kTextCells), pick(kNumberCells), pick(kNumberCells), pick(kNumberCells),
        pick(kNumberCells), std::bernoulli_distribution(0.5)(random) ? "'L1'" : maybe(kTextCells),
        maybe(kTextCells), maybe(kFlagCells), maybe(kFlagCells),
        std::bernoulli_distribution(0.1)(random) ? 1 : 0,
        std::uniform_int_distribution<int>(0, rows)(random));
    // Uses the same id expression as the element, so the two rows join. The other elements have no
    // model row, a case the readers also have to handle.
    if (std::bernoulli_distribution(0.4)(random))
      sql += fmt::format("INSERT INTO element_model VALUES ({}, {}, {}, NULL);", id,
                         maybe(kTextCells), maybe(kTextCells));
  }
  // copy_file refuses to overwrite, so each generated drawing needs a path of its own.
  fs::copy_file(blank, path);
  exec_sql(path, sql + "COMMIT;");
  return path;
}

// Output and error text are compared together: two printers agree only if they also print the same
// bytes before reporting the same failure.
struct Printed {
  std::string out;
  std::optional<std::string> failure;
  bool operator==(const Printed&) const = default;
};

// gtest calls this to describe a mismatch. The text is cut at 2000 bytes because the long listings
// run to many hundred kilobytes; the full size is still shown.
std::ostream& operator<<(std::ostream& os, const Printed& p) {
  return os << (p.failure ? "failure " + *p.failure : std::string("success")) << ", "
            << p.out.size() << " bytes:\n"
            << p.out.substr(0, 2000);
}

// An unset field means no filter on that column.
struct ElementFilters {
  std::optional<std::string> type, layer, search;
};

// The listing as the records' printer gives it: rows checked, then printed.
Printed listed_as_records(LocalDrawingStore& store, OutputMode mode, const ElementFilters& f) {
  Printed p;
  auto printer = element_list_printer(mode);
  p.out = captured_stdout([&] {
    // The same reader runs for the check and for the printing, so a row that is refused stops the
    // listing before any row is printed.
    auto done = print_local_listing(store, printer, [&](const RecordVisitor<ElementSummary>& v) {
      return for_each_local_element(store, f.type, f.layer, f.search, v);
    });
    if (!done) p.failure = done.error().display();
  });
  return p;
}

// The same from the statement's columns.
Printed listed_from_columns(LocalDrawingStore& store, OutputMode mode, const ElementFilters& f) {
  Printed p;
  p.out = captured_stdout([&] {
    // Made and finished inside the capture, so whatever the printer holds back until end() is
    // still caught.
    ElementRowsPrinter printer(mode);
    // There is one pass only: each row is checked and formatted as it is read. A refused row makes
    // rows an error, and end() is then skipped, so the printer must not have let out anything the
    // two-pass listing would have withheld.
    auto rows = for_each_local_element_row(store, f.type, f.layer, f.search,
                                           [&](sqlite3_stmt* row) { return printer.row(row); });
    auto done = rows ? printer.end() : CliResult<void>(fail(std::move(rows).error()));
    if (!done) p.failure = done.error().display();
  });
  return p;
}

// Runs each mode against each filter, 15 comparisons per drawing. The context names the drawing in
// a failure message, since the callers loop over generated ones.
void expect_both_printers_agree(const fs::path& drawing, const std::string& context) {
  auto store = open_local_drawing(drawing.string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  // No filter, one of each kind, and all three together; "%" is a LIKE pattern that matches any
  // text.
  const std::vector<ElementFilters> filters{
      {}, {"text", {}, {}}, {{}, "L1", {}}, {{}, {}, "a"}, {"model", "L1", "%"}};
  for (OutputMode mode : {OutputMode::Human, OutputMode::Json, OutputMode::Raw}) {
    for (std::size_t f = 0; f < filters.size(); ++f) {
      EXPECT_EQ(listed_from_columns(*store, mode, filters[f]),
                listed_as_records(*store, mode, filters[f]))
          << context << ", mode " << static_cast<int>(mode) << ", filter " << f;
    }
  }
}

TEST_F(LocalListingTest, ElementRowsFromColumnsPrintWhatTheRecordsPrint) {
  // The variable raises or lowers the number of rounds. atoi gives 0 for a text that is not a
  // number, so such a value, like zero or a negative one, falls back to 30.
  const char* more = std::getenv("PLOTVANE_SWEEP_ROUNDS");
  const int rounds = more && std::atoi(more) > 0 ? std::atoi(more) : 30;
  // A fixed seed, so the engine gives the same sequence in every run and a failing round can be
  // repeated.
  std::mt19937_64 random(20261217);
  const fs::path blank = make_drawing(dir_ / "blank.jex");
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    // Rounds cycle through the three rates. Those at rate zero hold only accepted cells and have
    // to succeed, which keeps the failure count below the number of rounds.
    const double odd_rate = std::array{0.0, 0.01, 0.1}[round % 3];
    const int rows = std::uniform_int_distribution<int>(0, 40)(random);
    const fs::path drawing =
        generated_drawing(blank, dir_ / fmt::format("g{}.jex", round), random, rows, odd_rate);
    expect_both_printers_agree(drawing, fmt::format("round {}", round));
    auto store = open_local_drawing(drawing.string());
    ASSERT_TRUE(store.has_value());
    // Adds 1 for a drawing whose unfiltered listing fails and 0 otherwise.
    failed += listed_as_records(*store, OutputMode::Raw, {}).failure.has_value();
  }
  // Both outcomes are covered.
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, rounds);
}

// Output larger than the spool keeps in memory, passing and failing at its last row.
TEST_F(LocalListingTest, LongElementListingsFromColumnsPrintWhatTheRecordsPrint) {
  std::mt19937_64 random(7);
  // 4000 rows with 300 bytes of padding on each label that is not NULL. The odd rate is zero, so
  // the first comparison covers a listing that succeeds.
  const fs::path drawing = generated_drawing(make_drawing(dir_ / "blank.jex"), dir_ / "long.jex",
                                             random, 4000, 0.0, std::string(300, 'w'));
  expect_both_printers_agree(drawing, "long");
  // Puts a text into x on the row that is listed last, the one with the highest z_index among
  // those not deleted. A bad value in a deleted row would not be met by the listing. The untyped
  // column keeps the text as it is.
  exec_sql(drawing,
           "UPDATE elements SET x = 'late' WHERE z_index = (SELECT max(z_index) FROM "
           "elements WHERE is_deleted = 0);");
  expect_both_printers_agree(drawing, "long, last row bad");
}

// Peak resident memory of the tool listing `rows` elements, in KiB. The child is forked
// from this small test process, whose own size is the floor of the figure.
long listing_peak_kib(const fs::path& dir, int rows) {
  // The recursive query counts from 0 to rows - 1, so it yields exactly the number of elements
  // asked for.
  const fs::path drawing = make_drawing(
      dir / fmt::format("d{}.jex", rows),
      fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
          "INSERT INTO elements (id, element_type, label, z_index) "
          "SELECT 'element-' || i, 'rectangle', 'label of element ' || i, i FROM n;",
          rows));
  // Built before the fork, so the child only has to redirect its output and replace itself with
  // the tool.
  const std::string cli = cli_binary().string();
  const pid_t pid = ::fork();
  // _exit(127) is reached only if execl fails. It skips the exit handlers copied from the test
  // process, and the parent sees the code as a failed run.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(cli.c_str(), cli.c_str(), "--json", "elements", "list", drawing.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. A figure over all children would carry the peak of
  // an earlier run into a later one.
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  // A tool that stopped early would show a small peak and seem to pass, so success is required
  // before the figure counts.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Linux gives this value in KiB, the unit the caller compares in.
  return usage.ru_maxrss;
}

TEST_F(LocalListingTest, PeakMemoryDoesNotGrowWithTheRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  // Collecting 100k rows took about 150 MiB more than 10k; a listing that streams takes
  // the same few MiB for both.
  const long small = listing_peak_kib(dir_, 10'000);
  const long large = listing_peak_kib(dir_, 100'000);
  // The bound is 32 MiB for ten times the rows: wide enough for noise between runs, and far below
  // the growth that collecting the rows caused.
  EXPECT_LT(large - small, 32 * 1024) << small << " KiB at 10k rows, " << large << " KiB at 100k";
}

}  // namespace
}  // namespace plotvane::cli
