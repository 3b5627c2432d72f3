// The read operations on a local drawing: the summary's defaults, element rows under the
// column rules, filters, the charter, external files and their extraction.
#include "local/local_queries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local/drawing_store.h"
#include "local_fixtures.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// Tables without the schema's constraints, so rows the real schema would refuse (NULL
// coordinates and flags) can be stored.
constexpr const char* kLooseSchema = R"sql(
CREATE TABLE elements (id TEXT PRIMARY KEY, element_type TEXT, label TEXT, description TEXT,
  x REAL, y REAL, width REAL, height REAL, layer_id TEXT, frame_id TEXT, is_visible INTEGER,
  locked INTEGER, is_deleted INTEGER DEFAULT 0, z_index REAL);
CREATE TABLE element_model (element_id TEXT PRIMARY KEY, model_type TEXT, code TEXT, thumbnail BLOB);
CREATE TABLE jex_charter (id INTEGER PRIMARY KEY, title TEXT, description TEXT, objective TEXT, phase TEXT);
CREATE TABLE jex_charter_requirements (id TEXT, statement TEXT, must INTEGER, sort_order INTEGER);
CREATE TABLE jex_charter_constraints (id TEXT, statement TEXT, hard INTEGER, sort_order INTEGER);
CREATE TABLE jex_charter_decisions (id TEXT, decision TEXT, rationale TEXT, accepted INTEGER, sort_order INTEGER);
)sql";

// Tests use two kinds of drawing: make_drawing gives one with the real schema, and loose() gives
// one with the relaxed tables above for rows or missing tables the real schema would not allow.
class LocalQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_folder(); }

  // The caller owns the returned store and keeps it for as long as it reads.
  LocalDrawingStore open(const fs::path& path) {
    auto store = open_local_drawing(path.string());
    EXPECT_TRUE(store.has_value()) << store.error().display();
    return std::move(*store);
  }
  // Runs the schema and the rows as one script, tables first. An empty rows text leaves a drawing
  // with empty tables.
  fs::path loose(const std::string& name, const std::string& rows) {
    fs::path p = dir_ / name;
    exec_sql(p, std::string(kLooseSchema) + rows);
    return p;
  }
  fs::path dir_;
};

// Each row gets a drawing of its own. With no document row the id, name and version fall back to
// fixed texts, while the counts are 0 and the background stays unset.
TEST_F(LocalQueriesTest, SummaryFallsBackToDefaultsForMissingRowsAndTables) {
  // A title of spaces counts as no name, but " Plan " is returned with its spaces: blankness is
  // tested on the trimmed text and the stored one is used. Of the two elements in the last row one
  // is deleted, so the count is 1.
  struct Row {
    std::string sql;
    std::string id, name, version;
    std::uint64_t elements, layers;
    std::optional<std::string> background;
  } rows[] = {
      {"", "local-document", "local-document", "unknown", 0, 0, std::nullopt},
      {"INSERT INTO jex_charter(id,title) VALUES(1,'   ');", "local-document", "local-document",
       "unknown", 0, 0, std::nullopt},
      {"INSERT INTO jex_document VALUES('d1','4.0.2','plotvane','drawing',NULL);"
       "INSERT INTO jex_charter(id,title) VALUES(1,' Plan ');"
       "INSERT INTO elements(id,element_type,is_deleted) VALUES('a','text',0),('b','text',1);"
       "INSERT INTO stack_properties(id,label) VALUES('L','L'); INSERT INTO layers(id) VALUES('L');"
       "INSERT INTO jex_global_state(id,view_background_color) VALUES(1,'#fff');",
       "d1", " Plan ", "4.0.2", 1, 1, "#fff"},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto store = open(make_drawing(dir_ / fmt::format("s{}.jex", n++), row.sql));
    auto s = read_local_drawing_summary(store);
    ASSERT_TRUE(s.has_value()) << row.sql;
    EXPECT_EQ(s->id, row.id);
    EXPECT_EQ(s->name, row.name);
    EXPECT_EQ(s->version, row.version);
    EXPECT_EQ(s->source, "plotvane");
    EXPECT_EQ(s->elements_count, row.elements);
    EXPECT_EQ(s->layers_count, row.layers);
    EXPECT_EQ(s->issues_count, 0u);
    EXPECT_EQ(s->background_color, row.background);
  }
  // No layers table, no issues table: counts are 0 and the summary still succeeds.
  auto bare = open(loose("bare.jex", ""));
  auto s = read_local_drawing_summary(bare);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->layers_count, 0u);
  EXPECT_EQ(s->issues_count, 0u);
}

// Listing and fetching by id differ: a listing leaves deleted elements out, while a fetch finds
// them.
TEST_F(LocalQueriesTest, ElementRowsFollowTheColumnRules) {
  // The row 'nox' has no x coordinate and is also deleted, so it cannot disturb the listing and is
  // met only when fetched by id. The z values run against the insertion order, so a listing in
  // stored order would fail.
  auto store = open(loose("e.jex", R"sql(
    INSERT INTO elements VALUES('plain','rectangle','Wall','d',10,20,100,50,'L1','F1',1,1,0,3);
    INSERT INTO elements VALUES('nulls','text',NULL,NULL,1,2,3,4,NULL,NULL,NULL,NULL,0,1);
    INSERT INTO elements VALUES('intxy','line','',NULL,5,6,7,8,NULL,NULL,0,0,0,2);
    INSERT INTO elements VALUES('gone','text','Old',NULL,0,0,0,0,NULL,NULL,1,0,1,0);
    INSERT INTO elements VALUES('nox','text','Bad',NULL,NULL,0,0,0,NULL,NULL,1,0,1,9);
    INSERT INTO element_model VALUES('plain','PYTHON','print(1)',NULL);
  )sql"));
  auto list = list_local_elements(store, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 3u);  // deleted ones are not listed, lowest z first
  EXPECT_EQ((*list)[0].id, "nulls");
  EXPECT_EQ((*list)[1].id, "intxy");
  EXPECT_EQ((*list)[2].id, "plain");
  // A NULL flag takes a default that depends on the column: is_visible becomes true, locked
  // becomes false. The model type is empty because this element has no model row.
  const auto& nulls = (*list)[0];
  EXPECT_FALSE(nulls.label.has_value());
  EXPECT_TRUE(nulls.is_visible);
  EXPECT_FALSE(nulls.locked);
  EXPECT_FALSE(nulls.model_type.has_value());
  EXPECT_FALSE((*list)[1].is_visible);
  const auto& plain = (*list)[2];
  EXPECT_EQ(plain.x, 10.0);
  EXPECT_TRUE(plain.locked);
  EXPECT_EQ(plain.model_type, "PYTHON");
  EXPECT_EQ(plain.code, "print(1)");
  EXPECT_EQ(plain.layer_id, "L1");

  // The element is marked deleted, yet a fetch by id still returns it.
  auto gone = get_local_element(store, "gone");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->label, "Old");
  // An element that exists but cannot be read gets the same answer as one that does not exist.
  for (const char* id : {"nox", "nobody"}) {
    auto e = get_local_element(store, id);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().display(), fmt::format("Not found: Element with id '{}' not found", id));
  }
}

// Type and layer must match exactly and are combined. The search looks in the label and the
// description, anywhere in the text and without regard to ASCII case.
TEST_F(LocalQueriesTest, FiltersAreExactAndTheSearchIsALikePattern) {
  auto store = open(loose("f.jex", R"sql(
    INSERT INTO elements VALUES('1','text','abc',NULL,0,0,0,0,'L1',NULL,1,0,0,1);
    INSERT INTO elements VALUES('2','text','xyz','has ABC inside',0,0,0,0,'L2',NULL,1,0,0,2);
    INSERT INTO elements VALUES('3','rectangle','a%c',NULL,0,0,0,0,'L1',NULL,1,0,0,3);
    INSERT INTO elements VALUES('4','rectangle','other',NULL,0,0,0,0,'L1',NULL,1,0,0,4);
  )sql"));
  using O = std::optional<std::string>;
  // In "a_c" the underscore stands for any one character, so it matches 'abc', the 'ABC' inside a
  // description, and 'a%c'. An empty type is a filter that matches nothing, not a missing filter.
  // The last search is taken as text to look for, so the call succeeds with no rows.
  struct Row {
    O type, layer, search;
    std::vector<std::string> ids;
  } rows[] = {
      {std::nullopt, std::nullopt, "a_c", {"1", "2", "3"}},
      {std::nullopt, std::nullopt, "ABC", {"1", "2"}},
      {std::nullopt, std::nullopt, "%", {"1", "2", "3", "4"}},
      {"rectangle", "L1", std::nullopt, {"3", "4"}},
      {"text", "L1", std::nullopt, {"1"}},
      {"", std::nullopt, std::nullopt, {}},
      {"rectangle", std::nullopt, "'; DROP TABLE elements; --", {}},
  };
  for (const auto& row : rows) {
    auto list = list_local_elements(store, row.type, row.layer, row.search);
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> ids;
    // The ids are collected in listed order, so the comparison also checks that rows come by
    // rising z_index.
    for (const auto& e : *list) ids.push_back(e.id);
    EXPECT_EQ(ids, row.ids) << row.search.value_or("") << "|" << row.type.value_or("");
  }
}

// A missing charter row leaves title and phase empty, and the three lists are still read.
TEST_F(LocalQueriesTest, CharterReadsListsInOrderAndAbsorbsAMissingRow) {
  // The requirements are stored second before first, so only ordering by sort_order gives r1 at
  // the front.
  auto store = open(loose("c.jex", R"sql(
    INSERT INTO jex_charter_requirements VALUES('r2','second',0,2),('r1','first',NULL,1);
    INSERT INTO jex_charter_constraints VALUES('k1','budget',0,1);
    INSERT INTO jex_charter_decisions VALUES('d1','steel','cheap',NULL,1);
  )sql"));
  auto c = read_local_charter(store);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_FALSE(c->title.has_value());
  EXPECT_FALSE(c->phase.has_value());
  ASSERT_EQ(c->requirements.size(), 2u);
  EXPECT_EQ(c->requirements[0].id, "r1");
  EXPECT_TRUE(c->requirements[0].must);  // NULL reads as must
  EXPECT_FALSE(c->requirements[1].must);
  EXPECT_FALSE(c->constraints[0].hard);
  // Stored as NULL, which reads as true here too; the constraint's 0 above reads as false.
  EXPECT_TRUE(c->decisions[0].accepted);

  // A missing table is an error, unlike a missing row, and also unlike the summary, which counts a
  // missing table as 0. The drawing is opened again to read the changed file.
  exec_sql(dir_ / "c.jex", "DROP TABLE jex_charter_constraints;");
  auto again = open(dir_ / "c.jex");
  auto broken = read_local_charter(again);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().display(), "SQLite error: no such table: jex_charter_constraints");
}

class ExternalFilesTest : public LocalQueriesTest {
 protected:
  // The base SetUp has to run first, because it creates the folder the drawing is written to.
  void SetUp() override {
    LocalQueriesTest::SetUp();
    // Three cases: 'f1' has three chunks stored out of order that add up to its 9 bytes, 'f0' has
    // a revision of size 0 and no chunks, and 'fm' names a revision that has no row.
    drawing_ = make_drawing(dir_ / "x.jex", R"sql(
      INSERT INTO external_files VALUES('f1','r1',0,NULL),('f0','r0',0,NULL),('fm','rmissing',0,NULL);
      INSERT INTO external_file_revisions(id,file_id,size_bytes,checksum,source_name,mime_type,created)
        VALUES('r1','f1',9,'abc','a.txt','text/plain',0),('r0','f0',0,NULL,NULL,'text/plain',0);
      INSERT INTO external_file_revision_chunks VALUES('r1',2,6,3,X'373839'),('r1',0,0,3,X'313233'),
        ('r1',1,3,3,X'343536');
    )sql");
  }
  fs::path drawing_;
};

TEST_F(ExternalFilesTest, ListsEachFileWithItsActiveRevision) {
  auto store = open(drawing_);
  auto files = list_local_external_files(store);
  ASSERT_TRUE(files.has_value()) << files.error().display();
  ASSERT_EQ(files->size(), 3u);
  // Matches by id, since no order of the files is assumed. A file whose revision row is missing is
  // still listed, with its revision id kept and the details left empty.
  for (const auto& f : *files) {
    if (f.id == "f1") {
      EXPECT_EQ(f.source_name, "a.txt");
      EXPECT_EQ(f.size_bytes, 9u);
      EXPECT_EQ(f.checksum, "abc");
    } else if (f.id == "fm") {
      EXPECT_EQ(f.revision_id, "rmissing");
      EXPECT_FALSE(f.mime_type.has_value());
      EXPECT_FALSE(f.size_bytes.has_value());
    }
  }
}

TEST_F(ExternalFilesTest, ExtractsChunksInOrderAndReplacesTheOutputWhole) {
  auto store = open(drawing_);
  const fs::path out = dir_ / "out.bin";
  // Longer than the 9 bytes to be written, so overwriting in place without cutting the file would
  // leave a visible tail.
  write_bytes(out, "old contents that are longer");
  auto n = read_external_file_content(store, "f1", out.string());
  ASSERT_TRUE(n.has_value()) << n.error().display();
  // The result is the number of bytes written, three chunks of 3.
  EXPECT_EQ(*n, 9u);
  EXPECT_EQ(read_bytes(out), "123456789");

  // No chunks is not a failure: the output file is created, empty, and the count is 0.
  auto empty = read_external_file_content(store, "f0", (dir_ / "empty.bin").string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(read_bytes(dir_ / "empty.bin"), "");

  // The id is looked up before any output appears, so an unknown file leaves nothing behind.
  auto unknown = read_external_file_content(store, "nope", (dir_ / "never.bin").string());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "Not found: External file 'nope' not found");
  EXPECT_FALSE(fs::exists(dir_ / "never.bin"));
  EXPECT_TRUE(leftovers(dir_, ".tmp").empty());
}

// The output is replaced only after all chunks have been read, so an error in between leaves the
// earlier file and no temporary one.
TEST_F(ExternalFilesTest, AFailedExtractionKeepsTheOldOutput) {
  exec_sql(drawing_,
           "PRAGMA ignore_check_constraints=1; UPDATE external_file_revision_chunks "
           "SET data = 'not bytes' WHERE chunk_index = 1;");
  auto store = open(drawing_);
  const fs::path out = dir_ / "out.bin";
  write_bytes(out, "keep me");
  auto n = read_external_file_content(store, "f1", out.string());
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind(), CliError::Kind::Sqlite);
  EXPECT_EQ(read_bytes(out), "keep me");
  EXPECT_TRUE(leftovers(dir_, ".tmp").empty());
}

// NULL and an empty blob both mean no thumbnail, and a single byte is enough for one.
TEST_F(LocalQueriesTest, ThumbnailPresenceNeedsAModelRow) {
  auto store = open(loose("t.jex", R"sql(
    INSERT INTO element_model VALUES('m0','STL',NULL,NULL),('m1','STL',NULL,X''),('m2','STL',NULL,X'00');
  )sql"));
  // Compared by value: a result that holds nothing does not equal false, so an element without a
  // thumbnail stays distinct from one without a model row.
  EXPECT_EQ(local_element_has_thumbnail(store, "m0"), false);
  EXPECT_EQ(local_element_has_thumbnail(store, "m1"), false);
  EXPECT_EQ(local_element_has_thumbnail(store, "m2"), true);
  EXPECT_FALSE(local_element_has_thumbnail(store, "none").has_value());
}

}  // namespace
}  // namespace plotvane::cli
