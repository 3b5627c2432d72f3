// The kind rows read with one statement per table against the lookup of each element's own
// row that they replace: over seeded tables with missing, repeated, NULL, integer and blob
// ids, rejected values, a table without its key and a missing table, every wanted position
// gets the lookup's answer (its value or its error text), repeated ids included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "reader/kind_rows.h"
#include "reader_fixture.h"
#include "tables/element_tables.h"

namespace jex::reader_test {
namespace {

using reader::PrefetchedRows;
using reader::ReadContext;
using reader::Row;
using reader::WantedRows;

// What a lookup gives, as text: the value's fields or the error.
template <class T, class Show>
std::string shown(const Result<T>& r, Show&& show) {
  return r ? show(*r) : "error: " + r.error().text();
}

// The lookup the kind rows replace: the first row of `WHERE element_id = ?`, decoded.
template <class T, class R, class Decode>
Result<T> looked_up(ReadContext& ctx, const tables::Table<R>& table, std::string_view id,
                    Decode&& decode) {
  JEX_TRY_ASSIGN(Statement q, ctx.cached(table.select_by_element()));
  JEX_TRY(reader::bind_checked(q, 1, id));
  JEX_TRY_ASSIGN(bool has_row, reader::step(q));
  if (!has_row) return std::unexpected(reader::errors::query_returned_no_rows());
  return decode(q.row(), 0);
}

class KindRows : public ReaderTest {};

TEST_F(KindRows, EveryPositionGetsWhatItsLookupGives) {
  const auto& table = tables::ellipses();
  auto decode = [&](const Row& r, std::size_t) -> Result<JexEllipseElement> {
    JexEllipseElement e;
    JEX_TRY(table.read(r, e));
    return e;
  };
  auto show = [](const JexEllipseElement& e) {
    return fmt::format("{} {} {} {}", e.ratio, e.start_angle, e.end_angle, e.show_aux_crosshair);
  };
  static const char* const kIds[] = {"'a'", "'b'",  "'c'", "'d'",   "'é'",
                                     "''",  "NULL", "7",   "x'61'", "'7'"};
  static const char* const kValues[] = {"0.5",   "1",      "-2.25", "NULL",
                                        "x'ff'", "'text'", "1e400", "4294967296"};
  std::mt19937 rng(20261217);
  auto pick = [&](auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
  };
  for (int round = 0; round < 60; ++round) {
    SetUp();
    const int layout = round % 3;
    if (layout > 0) {
      // Without the key, ids repeat and rows come in the table's own order; the second
      // layout adds an index on the id, the lookup's path then.
      exec(
          "DROP TABLE element_ellipse; CREATE TABLE element_ellipse (element_id, ratio, "
          "start_angle, end_angle, show_aux_crosshair);");
      if (layout == 2) exec("CREATE INDEX ellipse_by_id ON element_ellipse(element_id);");
    }
    for (int n = std::uniform_int_distribution<int>(0, 8)(rng); n > 0; --n) {
      exec(fmt::format(
          "INSERT OR IGNORE INTO element_ellipse (element_id, ratio, start_angle, end_angle, "
          "show_aux_crosshair) VALUES ({}, {}, {}, {}, {});",
          pick(kIds), pick(kValues), pick(kValues), pick(kValues), pick(kValues)));
    }
    WantedRows wanted;
    static const std::string_view kWanted[] = {"a", "b", "c", "d", "é", "", "7", "zz"};
    for (std::size_t position = 0, n = std::uniform_int_distribution<std::size_t>(0, 10)(rng);
         position < n; ++position) {
      wanted.emplace_back(position * 2, pick(kWanted));  // positions with gaps, ids repeated
    }
    if (round % 10 == 9) exec("DROP TABLE element_ellipse;");
    ReadContext ctx(db_.get());
    auto rows = PrefetchedRows<JexEllipseElement>::read(ctx, table, wanted, decode);
    for (const auto& [position, id] : wanted) {
      auto expected = looked_up<JexEllipseElement>(ctx, table, id, decode);
      EXPECT_EQ(shown(rows.take(position), show), shown(expected, show))
          << "round " << round << " id '" << id << "' at " << position;
    }
  }
}

}  // namespace
}  // namespace jex::reader_test
