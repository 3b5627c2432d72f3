// The document writer as a whole: the clearing of every table, the transaction with its
// rollback, the chunk-size check, and the document-level tables (document row, editor
// states, dictionary).
#include <cstdio>

#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// Adds nothing to the shared fixture; it gives these tests their own suite name. They write
// through write_ok or write_error and then read the database back as text with rows, count and
// non_empty_tables.
class WriterDocumentTest : public WriterTest {};

TEST_F(WriterDocumentTest, MinimalRootGivesExactlyTheDocumentRow) {
  // The bootstrap seeds the version_graph row; the clearing batch removes it.
  ASSERT_EQ(count("version_graph"), 1);
  // After this the graph table must be empty, because the minimal document carries no version
  // graph to put back.
  write_ok(testing::minimal_document());
  EXPECT_EQ(non_empty_tables(), "jex_document=1");
  EXPECT_EQ(rows("SELECT id, version, source, data_type, thumbnail FROM jex_document"),
            "doc-1|4.0.2|tests|jex|NULL");
  // Foreign keys are enforced again once the write has committed.
  EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(rows("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(rows("PRAGMA foreign_key_check"), "");
}

TEST_F(WriterDocumentTest, ClearsRowsLeftInTheDatabaseBeforeWriting) {
  // The minimal document fills none of these three tables, so a row that survived the clearing
  // would show up in the table list below.
  ASSERT_EQ(sqlite3_exec(db_,
                         "INSERT INTO document_dictionary VALUES ('stale', 'x');"
                         "INSERT INTO stack_properties (id) VALUES ('old-layer');"
                         "INSERT INTO layers (id) VALUES ('old-layer');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  write_ok(testing::minimal_document());
  EXPECT_EQ(non_empty_tables(), "jex_document=1");
}

// quote() is used because it prints empty text as '' and a missing value as NULL, so the two
// cannot be confused. The thumbnail comes back as a hex blob literal.
TEST_F(WriterDocumentTest, RootWithoutIdStoresTheEmptyTextAndTheThumbnailBytes) {
  ExportedDataState doc = testing::minimal_document();
  doc.id.reset();
  doc.thumbnail = Bytes{0x89, 0x50, 0x4e, 0x47};
  write_ok(doc);
  EXPECT_EQ(rows("SELECT quote(id), thumbnail FROM jex_document"), "''|x'89504e47'");
}

TEST_F(WriterDocumentTest, StoresGlobalStateLocalStateWithHeadsAndCurrentItemStyles) {
  ExportedDataState doc = testing::minimal_document();
  doc.global_state = JexGlobalState{"#ffffff", true};
  JexLocalState local;
  local.scroll_x = 12.5;
  local.zoom = 2;
  local.is_binding_enabled = true;
  local.current_item_opacity = 0.1f;
  local.current_item_font_family = "Inter";
  local.current_item_font_size = 16;
  local.current_item_text_align = text_align::kCenter;
  // A head with a size but neither type nor block. Its size column is then the only sign that a
  // start head exists, while the absent end head leaves all three of its columns NULL.
  local.current_item_start_line_head = JexHead{std::nullopt, std::nullopt, 7.5};
  local.current_item_background = testing::fill("#00ff00");
  local.grid_mode_enabled = true;
  local.decimal_places = 3;
  doc.local_state = local;
  write_ok(doc);

  EXPECT_EQ(rows("SELECT * FROM jex_global_state"), "1|#ffffff|1");
  // The centre alignment is stored as its number, 11.
  EXPECT_EQ(rows("SELECT scroll_x, zoom, is_binding_enabled, current_item_font_family, "
                 "current_item_text_align, start_head_type, start_head_block_id, start_head_size, "
                 "end_head_type, end_head_block_id, end_head_size, grid_mode_enabled, "
                 "decimal_places FROM jex_local_state"),
            "12.5|2.0|1|Inter|11|NULL|NULL|7.5|NULL|NULL|NULL|1|3");
  // The single-precision opacity is stored widened, not re-rounded to a decimal.
  EXPECT_EQ(rows("SELECT current_item_opacity = CAST(0.1 AS REAL) FROM jex_local_state"), "0");
  // 0.1f widened to double is about 0.10000000149, so nine significant digits show the difference
  // from 0.1.
  EXPECT_EQ(rows("SELECT printf('%.9g', current_item_opacity) FROM jex_local_state"),
            "0.100000001");
  // A background without a stroke: one backgrounds row for the local state, no strokes row.
  EXPECT_EQ(rows("SELECT owner_type, owner_id, sort_order, src FROM backgrounds"),
            "local_state|1|0|#00ff00");
  EXPECT_EQ(count("strokes"), 0);
}

TEST_F(WriterDocumentTest, WritesTheCurrentItemStrokeBeforeItsBackground) {
  // The log has to be set up before the write. Strokes and backgrounds live in separate tables, so
  // their contents alone could not show which was inserted first.
  log_inserts_into({"strokes", "backgrounds"});
  ExportedDataState doc = testing::minimal_document();
  JexLocalState local;
  local.current_item_stroke = testing::stroke("#000000");
  local.current_item_background = testing::fill("#ffffff");
  doc.local_state = local;
  write_ok(doc);
  EXPECT_EQ(insert_log(), "strokes local_state/1;backgrounds local_state/1");
}

TEST_F(WriterDocumentTest, StoresTheDictionaryAndNothingForAnEmptyOne) {
  ExportedDataState doc = testing::minimal_document();
  // The dictionary is now present but has no entries, which is a different state from an absent
  // one.
  doc.dictionary.emplace();
  write_ok(doc);
  EXPECT_EQ(count("document_dictionary"), 0);

  doc.dictionary->set("b", "2");
  doc.dictionary->set("a", "1");
  // Writing twice to one database works because each write first clears what the previous one
  // stored; the second document row does not meet the first.
  write_ok(doc);
  EXPECT_EQ(rows("SELECT key, value FROM document_dictionary ORDER BY key"), "a|1;b|2");
}

TEST_F(WriterDocumentTest, RejectsAChunkSizeOutsideTheRangeBeforeAnyStatement) {
  // One byte below and one byte above the accepted range, whose two limits, 4194304 and 16777216,
  // are themselves allowed.
  for (std::uint64_t size : {std::uint64_t{4194303}, std::uint64_t{16777217}}) {
    auto written = write_document(db_, testing::minimal_document(), size);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(),
              "invalid data: external file chunk size must be between 4194304 and 16777216 "
              "bytes, got " +
                  std::to_string(size));
  }
  // Nothing ran: the seeded graph row is still there and foreign keys are still on.
  EXPECT_EQ(count("version_graph"), 1);
  EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
}

TEST_F(WriterDocumentTest, DuplicateElementIdFailsAndRollsEverythingBack) {
  ExportedDataState doc = testing::minimal_document();
  doc.elements.push_back(testing::element_of_kind(0));
  // The same kind yields the same id, so the second insert fails after the first element and the
  // document row have already gone in.
  doc.elements.push_back(testing::element_of_kind(0));
  EXPECT_EQ(write_error(doc), "sqlite: UNIQUE constraint failed: elements.id");
  // Autocommit is on only when no transaction is open, so a non-zero value shows that the failed
  // write closed its own.
  EXPECT_TRUE(sqlite3_get_autocommit(db_));
  // The clearing batch was rolled back with the rest: the seeded graph row is back.
  EXPECT_EQ(non_empty_tables(), "version_graph=1");
}

TEST_F(WriterDocumentTest, ElementNamingMissingLayerAndInstanceIsStoredAsGiven) {
  ExportedDataState doc = testing::minimal_document();
  JexRectangleElement rect{testing::element_base_with_id("r")};
  // Neither name exists in this document. The writer does not resolve them: the write succeeds and
  // the text is kept.
  rect.base.layer_id = "no-such-layer";
  rect.base.instance_id = "no-such-instance";
  doc.elements.push_back(rect);
  write_ok(doc);
  EXPECT_EQ(rows("SELECT layer_id, instance_id FROM elements"), "no-such-layer|no-such-instance");
}

TEST_F(WriterDocumentTest, LeavesTheConnectionsSettingsAndTemporaryTablesAsItFoundThem) {
  // A negative cache_size is a size in KiB. The value and the temporary table are set up here so
  // that a changed setting or a dropped table would be noticed.
  ASSERT_EQ(sqlite3_exec(db_, "PRAGMA cache_size = -3000; CREATE TEMP TABLE mine (x);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Read beforehand because the check is that the value stays the same, whatever it was.
  const std::string temp_store = rows("PRAGMA temp_store");
  write_ok(testing::minimal_document());
  EXPECT_EQ(rows("PRAGMA cache_size"), "-3000");
  EXPECT_EQ(rows("PRAGMA temp_store"), temp_store);
  // Only the caller's table may be listed; a temporary table left over from the write would appear
  // next to it.
  EXPECT_EQ(rows("SELECT name FROM temp.sqlite_master"), "mine");
}

TEST_F(WriterDocumentTest, WritesOnlyThroughAnOpenExportSession) {
  auto written = write_document(*export_, testing::minimal_document(), export_->chunk_size());
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(count("jex_document"), 1);

  export_->close_connection();
  // The closed session has to answer with an error of its own. The chunk size is a valid one, so
  // the range check cannot be what rejects the call.
  auto closed = write_document(*export_, testing::minimal_document(), testing::kChunkSize);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text(), "invalid data: JexSession connection is already closed");
}

// A commit hook that vetoes the commit stands in for a COMMIT that fails.
TEST_F(WriterDocumentTest, FailedCommitRollsBackAndReportsTheCommitError) {
  // A non-zero result from the hook makes SQLite turn the COMMIT into a rollback and report a
  // constraint error, although every row was accepted.
  sqlite3_commit_hook(
      db_, [](void*) { return 1; }, nullptr);
  EXPECT_EQ(write_error(testing::minimal_document()), "sqlite: constraint failed");
  // The hook stays on the connection until it is removed and would veto later commits too.
  sqlite3_commit_hook(db_, nullptr, nullptr);
  EXPECT_TRUE(sqlite3_get_autocommit(db_));
  EXPECT_EQ(non_empty_tables(), "version_graph=1");
}

// Interrupts the write once, at the N-th progress callback, for N = 1, 2, ... until a write
// gets through: every failed write reports the interruption, closes its transaction and
// leaves the database as the export session created it.
TEST_F(WriterDocumentTest, AFaultAtAnyStepRollsTheWholeWriteBack) {
  ExportedDataState doc = testing::minimal_document();
  // One element of every kind, plus the layer, dictionary and graph below, spreads the inserts
  // over many tables, so the interruption lands in many different places.
  for (std::size_t kind = 0; kind < 15; ++kind)
    doc.elements.push_back(testing::element_of_kind(kind));
  doc.layers = {JexLayer{"L", testing::stack_base("L"), false,
                         JexLayerOverrides{testing::stroke("#000"), testing::fill("#fff")}}};
  doc.dictionary.emplace();
  doc.dictionary->set("k", "v");
  VersionGraph graph;
  graph.chains = {testing::make<VersionChain>([](auto& c) {
    c.id = "c";
    c.schema_version = 1;
  })};
  Checkpoint cp;
  cp.base.id = "cp";
  cp.schema_version = 1;
  cp.data = Bytes{1, 2, 3};
  cp.size_bytes = 3;
  graph.checkpoints = {cp};
  graph.latest_version_id = "cp";
  graph.metadata = VersionGraphMetadata{0, 1, 1, 3};
  doc.version_graph = graph;

  // The callback receives a pointer to this counter, so the loop can rearm the fault without
  // installing the handler again.
  struct Fault {
    int remaining = 0;
  } fault;
  constexpr int kEvery = 500;  // virtual-machine steps per progress callback
  // Only the callback that brings the counter to exactly zero interrupts. With n = 2 the first
  // call leaves 1, the second reaches 0 and stops the statement, and the third sees -1 and lets it
  // run. The rollback and the checks after it therefore go through.
  sqlite3_progress_handler(
      db_, kEvery, [](void* f) { return --static_cast<Fault*>(f)->remaining == 0 ? 1 : 0; },
      &fault);
  int failures = 0;
  // The loop has no end condition of its own: it stops at the first n larger than the number of
  // callbacks a whole write needs.
  for (int n = 1;; ++n) {
    fault.remaining = n;
    auto written = write_document(db_, doc, testing::kChunkSize);
    if (written) break;
    ++failures;
    ASSERT_EQ(written.error().text(), "sqlite: interrupted") << n;
    ASSERT_TRUE(sqlite3_get_autocommit(db_)) << n;
    ASSERT_EQ(non_empty_tables(), "version_graph=1") << n;
    // Keeps a write that never succeeds from looping without end.
    ASSERT_LT(n, 100000);
  }
  // The handler must go before the last queries. After the successful write the counter is still
  // above zero, so one of them could run into the pending interruption.
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  // Guards the test itself: with very few failures the faults would have covered hardly any of the
  // write.
  EXPECT_GT(failures, 10);
  EXPECT_EQ(count("elements"), 15);
  EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
}

}  // namespace
}  // namespace jex
