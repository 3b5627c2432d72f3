// The check of a changed document that reads only what the change touched, against the
// whole check it stands in for: seeded generated documents (every element kind, styles,
// containers, charter, issues, version graph) take random batches of row changes on every
// table (a row updated to a value of the wrong kind, to another row's value or to another
// element's id, deleted, copied under another key, a column overwritten in every row), now
// and then a schema change, and after each batch both checks must give the same answer and
// the same text. Some batches go to the rows that name their owner by another row's key
// (hatch lines, path override indices) and to those owners, rekeyed, moved to another
// owner, deleted before or after the rows that name them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jex/document.h"
#include "jex/document_changes.h"
#include "reader_generator.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"

namespace jex {
namespace {

int exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Every row of `sql`, each column as text (NULL as "NULL").
std::vector<std::vector<std::string>> rows_of(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = out.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row.emplace_back(text ? text : "NULL");
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

std::string answer(const Result<void>& r) {
  return r ? "reads" : r.error().text();
}

int rounds() {
  const char* env = std::getenv("PLOTVANE_CHANGED_CHECK_ROUNDS");
  return env ? std::atoi(env) : 300;
}

struct Table {
  std::string name;
  std::vector<std::string> columns;
};

class ChangedDocument : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ChangedDocument, TheCheckOfTheChangedRowsAnswersAsTheWholeCheck) {
  auto session = create_export_session();
  ASSERT_TRUE(session) << session.error().text();
  sqlite3* db = session->connection();
  auto written = write_document(db, generated::document(GetParam()), kSessionChunkSize);
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_TRUE(check_document(db)) << "the generated document reads";
  const bool cascades = GetParam() % 2 == 1;
  ASSERT_EQ(exec(db, fmt::format("PRAGMA foreign_keys = {}; PRAGMA ignore_check_constraints = ON; "
                                 "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;",
                                 cascades ? "ON" : "OFF")),
            SQLITE_OK);

  std::vector<Table> tables;
  for (const auto& row :
       rows_of(db,
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name "
               "NOT LIKE 'sqlite_%' AND name NOT LIKE 'search_%' ORDER BY name")) {
    Table t{row[0], {}};
    for (const auto& c :
         rows_of(db, fmt::format("SELECT name FROM pragma_table_info('{}')", t.name)))
      t.columns.push_back(c[0]);
    tables.push_back(std::move(t));
  }
  // Three changes in four go to the tables of elements, which the narrow read covers.
  std::vector<const Table*> element_tables;
  for (const auto& t : tables)
    for (const auto& c : t.columns)
      if (c == "element_id" || (c == "owner_id" && t.name != "hatch_pattern_lines") ||
          t.name == "elements") {
        element_tables.push_back(&t);
        break;
      }
  ASSERT_GT(element_tables.size(), 20u);
  // The rows owned through another row's key, and the rows they name.
  std::vector<const Table*> through_tables;
  for (const auto& t : tables)
    if (t.name == "hatch_pattern_lines" || t.name == "linear_path_override_indices" ||
        t.name == "backgrounds" || t.name == "strokes" || t.name == "linear_path_overrides")
      through_tables.push_back(&t);
  ASSERT_EQ(through_tables.size(), 5u);
  std::vector<std::string> element_ids;
  for (const auto& row : rows_of(db, "SELECT quote(id) FROM elements"))
    element_ids.push_back(row[0]);
  ASSERT_FALSE(element_ids.empty());

  std::mt19937 rng(GetParam());
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::vector<std::string> hostile = {"x'ff'",       "CAST(x'c328ff' AS TEXT)",
                                            "4294967296",  "NULL",
                                            "0.5",         "''",
                                            "-1",          "7",
                                            "'element'",   "'layer'",
                                            "'{\"k\":1}'", "'new-element'"};
  // A key naming an owner row: one of the fills' or strokes' (of any owner), one of the
  // path overrides', or one that no row has yet.
  auto owner_key = [&](const std::string& table) -> std::string {
    const bool overrides =
        table == "linear_path_override_indices" || table == "linear_path_overrides";
    switch (pick(3)) {
      case 0:
        return fmt::format("(SELECT max(id) + 1 FROM {})", overrides ? "linear_path_overrides"
                                                           : pick(2) ? "strokes"
                                                                     : "backgrounds");
      default: {
        auto keys =
            rows_of(db, overrides ? "SELECT id FROM linear_path_overrides"
                                  : "SELECT id FROM strokes UNION SELECT id FROM backgrounds");
        if (!keys.empty()) return keys[pick(keys.size())][0];
        return "1";
      }
    }
  };
  // A value for `column` of `t`: hostile, another row's, or an element's id; for the keys
  // naming owner rows, often another owner's.
  auto value_for = [&](const Table& t, const std::string& column) -> std::string {
    if (pick(2) && ((t.name == "hatch_pattern_lines" && column == "owner_id") ||
                    column == "path_override_id" ||
                    (column == "id" && (t.name == "strokes" || t.name == "backgrounds" ||
                                        t.name == "linear_path_overrides"))))
      return owner_key(t.name);
    if (pick(2) && t.name == "hatch_pattern_lines" && column == "owner_type")
      return pick(2) ? "'stroke'" : "'background'";
    switch (pick(3)) {
      case 0:
        return hostile[pick(hostile.size())];
      case 1: {
        auto values = rows_of(db, fmt::format("SELECT quote(\"{}\") FROM \"{}\"", column, t.name));
        if (!values.empty()) return values[pick(values.size())][0];
        return "NULL";
      }
      default:
        return element_ids[pick(element_ids.size())];
    }
  };
  // One change to a random row of `t` (the row picked by all of its values).
  auto change = [&](const Table& t) -> std::string {
    std::string list;
    for (const auto& c : t.columns)
      list += (list.empty() ? "" : ", ") + fmt::format("quote(\"{}\")", c);
    auto rows = rows_of(db, fmt::format("SELECT {} FROM \"{}\"", list, t.name));
    const std::string& column = t.columns[pick(t.columns.size())];
    const int kind = static_cast<int>(pick(10));
    // The columns set: the picked one, and for a row naming its owner by another row's key
    // now and then that key too (the row moves to another owner with a value of the wrong
    // kind), a copy then taking a key of its own.
    std::map<std::string, std::string> set{{column, value_for(t, column)}};
    std::map<std::string, std::string> copied;
    const bool lines = t.name == "hatch_pattern_lines";
    if ((lines || t.name == "linear_path_override_indices") && pick(2)) {
      set.emplace(lines ? "owner_id" : "path_override_id", owner_key(t.name));
      if (lines)
        copied.emplace("id", "NULL");
      else
        copied.emplace("sort_order", fmt::format("{}", 1000 + pick(1000)));
    }
    std::string assignments;
    for (const auto& [c, v] : set)
      assignments += fmt::format("{}\"{}\" = {}", assignments.empty() ? "" : ", ", c, v);
    if (rows.empty() || kind == 9) {
      if (pick(2)) return fmt::format("DELETE FROM \"{}\"", t.name);
      return fmt::format("UPDATE \"{}\" SET {}", t.name, assignments);
    }
    const auto& row = rows[pick(rows.size())];
    std::string where;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      where += fmt::format("{}\"{}\" IS {}", where.empty() ? "" : " AND ", t.columns[i], row[i]);
    if (kind < 5) return fmt::format("UPDATE \"{}\" SET {} WHERE {}", t.name, assignments, where);
    if (kind < 7) return fmt::format("DELETE FROM \"{}\" WHERE {}", t.name, where);
    set.merge(copied);
    std::string values;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      auto given = set.find(t.columns[i]);
      values += (i ? ", " : "") + (given != set.end() ? given->second : row[i]);
    }
    return fmt::format("INSERT INTO \"{}\" VALUES ({})", t.name, values);
  };

  int fast = 0, fast_failures = 0, untouched = 0, fast_through = 0;
  for (int round = 0; round < rounds(); ++round) {
    ASSERT_EQ(exec(db, "SAVEPOINT round"), SQLITE_OK);
    auto record = DocumentChanges::prepare(db);
    ASSERT_TRUE(record) << record.error().text();
    ASSERT_TRUE(record->start());
    std::string batch;
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      const std::size_t kind = pick(40);
      std::string sql = kind == 0   ? "CREATE INDEX round_index ON elements(label)"
                        : kind < 12 ? change(*through_tables[pick(through_tables.size())])
                                    : change(pick(4) ? *element_tables[pick(element_tables.size())]
                                                     : tables[pick(tables.size())]);
      if (exec(db, sql) == SQLITE_OK) batch += sql + ";\n";
    }
    ASSERT_TRUE(record->stop());
    const std::string changed = answer(check_changed_document(db, *record));
    const std::string whole = answer(check_document(db));
    EXPECT_EQ(changed, whole) << "seed " << GetParam() << " round " << round << ":\n" << batch;
    if (record->untouched()) ++untouched;
    if (!record->whole() && !record->untouched()) {
      ++fast;
      if (whole != "reads") ++fast_failures;
      if (batch.find("hatch_pattern_lines") != std::string::npos ||
          batch.find("linear_path_override_indices") != std::string::npos)
        ++fast_through;
    }
    ASSERT_EQ(exec(db, "ROLLBACK TO round; RELEASE round"), SQLITE_OK);
  }
  // The rounds reach the narrow read, and among them changes it must refuse.
  std::printf("%d narrow reads, %d of them refused, %d through owner rows; %d untouched\n", fast,
              fast_failures, fast_through, untouched);
  if (rounds() >= 300) {
    EXPECT_GT(fast, rounds() / 10);
    EXPECT_GT(fast_through, rounds() / 100);
    EXPECT_GT(fast_failures, 5);
    EXPECT_GT(untouched, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChangedDocument, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace jex
