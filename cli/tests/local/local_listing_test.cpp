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
#include <functional>
#include <limits>

#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"
#include "local_fixtures.h"
#include "output/printers.h"
#include "support/captured_stdout.h"
#include "support/cli_runner.h"

namespace plotvane::cli {
namespace {

using namespace testing;

template <typename T>
std::string streamed(RecordListPrinter<T> printer, const std::vector<T>& records) {
  return captured_stdout([&] {
    printer.begin();
    for (const auto& r : records) printer.row(r);
    printer.end();
  });
}

template <typename T>
void expect_machine_forms_of_the_whole_list(const std::vector<T>& records) {
  for (OutputMode mode : {OutputMode::Json, OutputMode::Raw}) {
    const std::string whole = captured_stdout([&] { print_record_result(mode, records, [] {}); });
    EXPECT_EQ(streamed(RecordListPrinter<T>(mode, {}), records), whole)
        << records.size() << " records, mode " << static_cast<int>(mode);
  }
}

ElementSummary element(std::string id, std::optional<std::string> label) {
  ElementSummary e;
  e.id = std::move(id);
  e.element_type = "rectangle";
  e.label = std::move(label);
  e.width = 100;
  e.height = 0.1;
  return e;
}

TEST(ListPrinter, MachineFormsAreTheBytesOfTheWholeList) {
  ElementSummary odd = element("é\"\\\n\x01", "bad \xff utf-8");
  odd.x = std::numeric_limits<double>::infinity();
  odd.y = std::nan("");
  odd.layer_id = "L";
  odd.locked = true;
  odd.code = "print(1)\n";
  const std::vector<ElementSummary> elements{element("a", std::nullopt), odd, element("c", "")};
  for (std::size_t n : {0u, 1u, 3u}) {
    expect_machine_forms_of_the_whole_list(
        std::vector<ElementSummary>(elements.begin(), elements.begin() + n));
  }

  IssueSummary bare{"i1", 1, "Crack", "open", std::nullopt, "u", 1, 2, {}};
  IssueSummary talked{"i2", 2, "Leak", "dismissed", "duplicate", "u", 3, 4, {}};
  talked.messages = {{"m1", std::nullopt, "first", 5}, {"m2", "Ann", "second\nline", 6}};
  expect_machine_forms_of_the_whole_list(std::vector<IssueSummary>{bare, talked});

  ExternalFileSummary file{"f1", "r1", "a.txt", "text/plain", 6, "abc"};
  expect_machine_forms_of_the_whole_list(
      std::vector<ExternalFileSummary>{file, {"f2", {}, {}, {}, {}, {}}});
}

TEST(ListPrinter, HumanElementTableCountsItsRowsAndPadsByCharacters) {
  const std::string head = fmt::format("{:<36} {:<12} {:<24} {:<8} {:<8}\n{}\n", "ID", "TYPE",
                                       "LABEL", "WIDTH", "HEIGHT", std::string(92, '-'));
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
  const fs::path drawing = make_drawing(
      dir_ / "w.jex",
      "PRAGMA journal_mode = WAL;"
      "INSERT INTO elements (id, element_type, label, z_index) VALUES ('a', 'text', 'A', 1);");
  auto store = open_local_drawing(drawing.string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  auto each = [&](const RecordVisitor<ElementSummary>& visit) {
    return for_each_local_element(*store, std::nullopt, std::nullopt, std::nullopt, visit);
  };
  auto printer = ls_elements_printer(OutputMode::Raw);
  CliResult<void> printed;
  const std::string out = captured_stdout([&] {
    printed = print_local_listing(
        *store, printer,
        [&]() -> CliResult<std::uint64_t> {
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

// Peak resident memory of the tool listing `rows` elements, in KiB. The child is forked
// from this small test process, whose own size is the floor of the figure.
long listing_peak_kib(const fs::path& dir, int rows) {
  const fs::path drawing = make_drawing(
      dir / fmt::format("d{}.jex", rows),
      fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
          "INSERT INTO elements (id, element_type, label, z_index) "
          "SELECT 'element-' || i, 'rectangle', 'label of element ' || i, i FROM n;",
          rows));
  const std::string cli = cli_binary().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(cli.c_str(), cli.c_str(), "--json", "elements", "list", drawing.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
  EXPECT_LT(large - small, 32 * 1024) << small << " KiB at 10k rows, " << large << " KiB at 100k";
}

}  // namespace
}  // namespace plotvane::cli
