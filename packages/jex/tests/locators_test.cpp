// The locator table: what writing a model leaves in external_file_locators, and how stored
// rows are attached to the revisions of a read files map.
#include "storage/paths/locators.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/locator_json.h"
#include "storage/schema/database.h"
#include "support/fresh_document.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

// Runs the write and the read of the locator table against a SQLite document and compares rows,
// map contents and error texts. gtest builds a new fixture for each test, so no test sees
// another's rows. A test seeds or drops the table with plain SQL, builds a files map with file and
// revision, makes the call and looks at the table or the map. Foreign keys are off, so that
// locator rows can name revisions the document does not hold.
class LocatorTable : public testing::Test {
 protected:
  void exec(const std::string& sql) {
    char* err = nullptr;
    // ASSERT_EQ returns from exec alone: a failed statement marks the test as failed, but the test
    // itself goes on.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT revision_id, locator FROM external_file_locators ORDER BY 1",
                       -1, &s, nullptr);
    // The column pointers last only until the next step, so each text is copied into a string
    // here.
    while (sqlite3_step(s) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    return out;
  }
  // Needed beside rows, which gives an empty list for a missing table as well: the prepare fails,
  // the statement stays null and the first step returns no row.
  bool table_exists() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = 'external_file_locators'", -1,
                       &s, nullptr);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
  }

  test::FreshDocument doc_{"locators", test::FreshDocument::ForeignKeys::Off};
  // Borrowed from doc_, which has to be declared first because members are initialised in the
  // order of their declaration.
  sqlite3* db_ = doc_.get();
};

ExternalFileRevision revision(std::string id, std::optional<ExternalFileLocator> locator = {}) {
  ExternalFileRevision r;
  r.id = std::move(id);
  r.mime_type = "model/step";
  r.locator = std::move(locator);
  return r;
}

// The first revision in the list becomes the active one, and an empty list leaves that id empty.
// The map key is given apart from the revision's own id, so that a test can make the two differ.
ExternalFile file(std::string id, std::vector<std::pair<std::string, ExternalFileRevision>> revs) {
  ExternalFile f;
  f.id = std::move(id);
  f.active_revision_id = revs.empty() ? "" : revs.front().first;
  for (auto& [key, r] : revs) f.revisions.set(key, std::move(r));
  return f;
}

const ExternalFileLocator kAbsolute{ExternalFileLocatorKind::Absolute, "C:/m.step", "C:\\m.step"};
const ExternalFileLocator kRelative{ExternalFileLocatorKind::Relative, "models/a \"b\".step", {}};

TEST_F(LocatorTable, WriteReplacesRowsByTheModelsLocators) {
  exec("INSERT INTO external_file_locators VALUES ('old', '{}');");
  TextMap<ExternalFile> files;
  // The first revision has the key `key-differs` and the id `r1`, and the expected row carries
  // `r1`: the writer goes by the id. The revision without a locator gets no row.
  files.set("f1", file("f1", {{"key-differs", revision("r1", kAbsolute)}, {"r2", revision("r2")}}));
  files.set("f2", file("f2", {{"r3", revision("r3", kRelative)}}));
  ASSERT_TRUE(write_external_file_locators(db_, files));
  EXPECT_EQ(rows(),
            (std::vector<std::pair<std::string, std::string>>{
                {"r1", R"({"kind":"absolute","path":"C:/m.step","originalPath":"C:\\m.step"})"},
                {"r3", R"({"kind":"relative","path":"models/a \"b\".step"})"}}));
}

TEST_F(LocatorTable, WriteWithoutLocatorsOrFilesLeavesTheTableEmpty) {
  for (bool with_files : {true, false}) {
    // Inserted anew in each pass, since the first write has removed it; without it the second pass
    // would start from an empty table and show nothing.
    exec("INSERT INTO external_file_locators VALUES ('old', '{}');");
    std::optional<TextMap<ExternalFile>> files;
    if (with_files) {
      files.emplace();
      files->set("f1", file("f1", {{"r1", revision("r1")}}));
    }
    ASSERT_TRUE(write_external_file_locators(db_, files));
    EXPECT_TRUE(table_exists());
    EXPECT_TRUE(rows().empty());
  }
}

TEST_F(LocatorTable, WriteCreatesTheTableWhereADatabaseLacksIt) {
  exec("DROP TABLE external_file_locators;");
  TextMap<ExternalFile> files;
  files.set("f1", file("f1", {{"r1", revision("r1", kRelative)}}));
  ASSERT_TRUE(write_external_file_locators(db_, files));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(LocatorTable, WriteFailsOnARevisionIdSharedByTwoLocatedRevisions) {
  TextMap<ExternalFile> files;
  files.set("f1", file("f1", {{"r1", revision("same", kRelative)}}));
  files.set("f2", file("f2", {{"r2", revision("same", kAbsolute)}}));
  auto r = write_external_file_locators(db_, files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "sqlite: UNIQUE constraint failed: external_file_locators.revision_id");
}

TEST_F(LocatorTable, ReadAttachesRowsToRevisionsByMapKey) {
  // Reading goes by the map key, where writing goes by the id: the revision under `r1` in f2 is
  // matched although its id is `other-id`. One row can so reach several revisions, and a row whose
  // key no file holds is passed over.
  TextMap<ExternalFile> files;
  files.set("f1", file("f1", {{"r1", revision("r1", kAbsolute)}, {"r2", revision("r2")}}));
  files.set("f2", file("f2", {{"r1", revision("other-id")}}));
  exec("INSERT INTO external_file_locators VALUES ('r1', '" + locator_to_json(kRelative) +
       "'), ('unknown', '{\"kind\":\"relative\",\"path\":\"x\"}');");
  ASSERT_TRUE(read_external_file_locators(db_, files));
  EXPECT_EQ(files.find("f1")->revisions.find("r1")->locator, kRelative);  // replaced
  EXPECT_EQ(files.find("f1")->revisions.find("r2")->locator, std::nullopt);
  EXPECT_EQ(files.find("f2")->revisions.find("r1")->locator, kRelative);  // both files
  EXPECT_EQ(files.size(), 2u);
}

TEST_F(LocatorTable, ReadWithoutTheTableChangesNothing) {
  exec("DROP TABLE external_file_locators;");
  TextMap<ExternalFile> files;
  files.set("f1", file("f1", {{"r1", revision("r1", kAbsolute)}}));
  const TextMap<ExternalFile> before = files;
  ASSERT_TRUE(read_external_file_locators(db_, files));
  EXPECT_EQ(files, before);
}

TEST_F(LocatorTable, ReadFailsOnTheFirstBadRow) {
  const std::string bad_json = R"({"path":"x"})";
  // Taken from the parser itself, so that this test pins the text around the message and not the
  // parser's own wording.
  const std::string parser_message = locator_from_json(bad_json).error().detail();
  // The second row is bad in both columns, since `{}` has no kind, yet the error names column 0:
  // the revision id is read before the locator.
  struct Case {
    std::string insert;
    std::string text;
  } cases[] = {
      {"INSERT INTO external_file_locators VALUES ('r1', '" + bad_json + "')",
       "sqlite: Conversion error from type Text at index: 1, " + parser_message},
      {"INSERT INTO external_file_locators VALUES (x'7231', '{}')",
       "sqlite: Invalid column type Blob at index: 0, name: revision_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    exec("DELETE FROM external_file_locators;");
    exec(c.insert);
    TextMap<ExternalFile> files;
    files.set("f1", file("f1", {{"r1", revision("r1")}}));
    auto r = read_external_file_locators(db_, files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace jex
