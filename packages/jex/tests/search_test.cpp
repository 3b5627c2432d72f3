// The full-text search tables: triggers keep each index in step with its source table.
#include <gtest/gtest.h>

#include "storage/schema/database.h"
#include "support/fresh_document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::exec;
using test::one;
using test::rows;
using Rows = std::vector<std::string>;

class Search : public ::testing::Test {
 protected:
  // Naming the table on the left of MATCH searches all its indexed columns. The query is pasted
  // between single quotes and must not contain one. Ordering by rowid lets callers compare whole
  // lists.
  Rows match(const std::string& table, const std::string& query) {
    return rows(db_, "SELECT rowid FROM " + table + " WHERE " + table + " MATCH '" + query +
                         "' ORDER BY rowid");
  }
  void add_element(const std::string& id, const std::string& label) {
    exec(db_, "INSERT INTO elements (id, element_type, label) VALUES ('" + id + "', 'text', '" +
                  label + "')");
  }
  // The index knows an element by its integer rowid, not by its text id, so expected hits are
  // looked up this way.
  std::string rowid_of(const std::string& id) {
    return one(db_, "SELECT rowid FROM elements WHERE id = '" + id + "'");
  }
  // Row changes made by a statement, its trigger programs included.
  int total_changes_of(const std::string& sql) {
    // The running total is used because sqlite3_changes would leave out the rows that triggers
    // write.
    const int before = sqlite3_total_changes(db_);
    exec(db_, sql);
    return sqlite3_total_changes(db_) - before;
  }

  // Must stay declared before db_, which is initialised from it; members are built in declaration
  // order.
  test::FreshDocument doc_{"search"};
  sqlite3* db_ = doc_.get();
};

TEST_F(Search, EachSourceTableIsFoundByWordAndPrefix) {
  struct Case {
    const char* fts;
    const char* source;
    std::string insert;
  };
  // An insert may hold several statements, as the element_doc case does to add its config row
  // first.
  const std::vector<Case> cases = {
      {"search_elements", "elements",
       "INSERT INTO elements (id, element_type, label, description) VALUES ('e1', 'rectangle', "
       "'Pump housing', 'cast')"},
      {"search_element_text", "element_text",
       "INSERT INTO element_text (element_id, text, original_text) VALUES ('e1', 'Pump housing', "
       "'')"},
      {"search_element_doc", "element_doc",
       "INSERT INTO document_grid_config (element_id) VALUES ('e1');"
       "INSERT INTO element_doc (element_id, text) VALUES ('e1', 'see the pump housing')"},
      {"search_element_model", "element_model",
       "INSERT INTO element_model (element_id, code) VALUES ('e1', 'pump = Box(1, 2, 3)')"},
      {"search_blocks", "blocks", "INSERT INTO blocks (id, label) VALUES ('b1', 'Pump housing')"},
      {"search_external_file_text", "external_file_text_index",
       "INSERT INTO external_file_text_index (file_id, revision_id, mime_type, extracted_text, "
       "updated)"
       " VALUES ('f', 'r', 'application/pdf', 'pump housing datasheet', 0)"},
  };
  exec(db_, "PRAGMA foreign_keys = OFF");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fts);
    exec(db_, c.insert);
    // For this one source the hit is compared with its id column, so the index's rowid has to
    // equal that id.
    const std::string key = std::string(c.source) == "external_file_text_index" ? "id" : "rowid";
    const Rows expected = {one(db_, "SELECT " + key + " FROM " + c.source)};
    // The three queries cover a whole word, a prefix and a miss. Without the star, "pum" would
    // match only that exact word; the miss shows that a query does not simply return every row.
    EXPECT_EQ(match(c.fts, "pump"), expected);
    EXPECT_EQ(match(c.fts, "pum*"), expected);
    EXPECT_EQ(match(c.fts, "valve"), Rows{});
  }
}

TEST_F(Search, DiacriticsAndCaseAreFolded) {
  // Foreign keys are not switched off here, so the element is added before the text that names it.
  add_element("e1", "x");
  exec(db_, "INSERT INTO element_text (element_id, text) VALUES ('e1', 'Café Größe')");
  const Rows hit = {one(db_, "SELECT rowid FROM element_text")};
  // Folding applies to the stored text and to the query: plain "cafe" finds "Café", and so does
  // the accented capital form.
  EXPECT_EQ(match("search_element_text", "cafe"), hit);
  EXPECT_EQ(match("search_element_text", "CAFÉ"), hit);
}

TEST_F(Search, UpdatesOfUnindexedColumnsLeaveTheIndexAlone) {
  add_element("e1", "Pump housing");
  // Exactly 1 means that only the elements row was written; any index write by a trigger would
  // raise the count.
  EXPECT_EQ(total_changes_of("UPDATE elements SET x = 10, width = 5 WHERE id = 'e1'"), 1);
  EXPECT_EQ(match("search_elements", "pump"), Rows{rowid_of("e1")});

  // The row itself counts 1 and the index writes come on top. Their number is up to FTS5, so the
  // test asks only for more than 1.
  EXPECT_GT(total_changes_of("UPDATE elements SET label = 'Valve body' WHERE id = 'e1'"), 1);
  // Looking for the old word matters as much as the new one: an update that only added entries
  // would still find the row under "pump".
  EXPECT_EQ(match("search_elements", "pump"), Rows{});
  EXPECT_EQ(match("search_elements", "valve"), Rows{rowid_of("e1")});
  EXPECT_NO_THROW(
      exec(db_, "INSERT INTO search_elements(search_elements) VALUES ('integrity-check')"));
}

TEST_F(Search, DeletesRemoveEntries) {
  add_element("e1", "Pump housing");
  // Both labels share the word "Pump", so the search afterwards shows that one entry went and the
  // other stayed.
  add_element("e2", "Pump lid");
  const std::string kept = rowid_of("e2");
  exec(db_, "DELETE FROM elements WHERE id = 'e1'");
  EXPECT_EQ(match("search_elements", "pump"), Rows{kept});
  // A DELETE without WHERE normally clears a table in one go, but SQLite visits each row when the
  // table has triggers, so the index entry is removed too.
  exec(db_, "INSERT INTO blocks (id, label) VALUES ('b1', 'Motor mount'); DELETE FROM blocks");
  EXPECT_EQ(match("search_blocks", "motor"), Rows{});
}

TEST_F(Search, ExtractedTextIsUniquePerRevision) {
  const std::string insert =
      "INSERT INTO external_file_text_index (file_id, revision_id, mime_type, updated)"
      " VALUES ('f', 'r', 'application/pdf', 0)";
  exec(db_, insert);
  // Called directly because this second, identical insert is meant to fail, and the message must
  // be read before another call replaces it.
  EXPECT_NE(sqlite3_exec(db_, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(std::string(sqlite3_errmsg(db_)),
            "UNIQUE constraint failed: external_file_text_index.file_id, "
            "external_file_text_index.revision_id");
}

TEST_F(Search, ExistingRowsAreIndexedWhenTheSearchTextRuns) {
  // search.sql ends with a rebuild: rows present before it are found afterwards.
  exec(db_,
       "DROP TABLE search_elements; DROP TRIGGER trg_elements_ai; DROP TRIGGER trg_elements_ad;"
       " DROP TRIGGER trg_elements_au;");
  // With the triggers gone, this insert reaches no index, so only the rebuild can make the row
  // findable. Had the insert trigger stayed, it would have written to a dropped table and failed.
  add_element("e1", "Gearbox");
  // The other search tables and triggers still exist at this point, so the text has to run over
  // objects already there.
  exec(db_, std::string(search_schema_sql()));
  EXPECT_EQ(match("search_elements", "gear*"), Rows{rowid_of("e1")});
}

}  // namespace
}  // namespace jex
