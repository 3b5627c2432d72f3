// The reader's driver on hand-made connections: the document row, the editor states with
// their line heads, the dictionary, groups, the version graph's error prefixes, a failure in
// a late step, and the statement cache that keeps per-row statements compiled once.
#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace jex::reader_test {
namespace {

using DocumentReader = ReaderTest;

// A new schema has no document row, yet the read succeeds: required strings come back empty and
// optional fields stay unset. The version graph is the exception, because a fresh schema already
// holds its row, which VersionGraphIsAbsentWithoutItsRow has to delete.
TEST_F(DocumentReader, FreshSchemaReadsAsAnEmptyDocument) {
  ExportedDataState doc = read_ok();
  EXPECT_EQ(doc.type, "");
  EXPECT_EQ(doc.version, "");
  EXPECT_EQ(doc.source, "");
  EXPECT_FALSE(doc.id || doc.thumbnail || doc.charter || doc.dictionary);
  EXPECT_FALSE(doc.local_state || doc.global_state || doc.files || doc.files_data);
  EXPECT_TRUE(doc.issues.empty() && doc.elements.empty() && doc.layers.empty());
  EXPECT_TRUE(doc.groups.empty() && doc.regions.empty() && doc.blocks.empty());
  ASSERT_TRUE(doc.version_graph);
  EXPECT_EQ(doc.version_graph->metadata, (VersionGraphMetadata{0, 1, 1, 0}));
}

TEST_F(DocumentReader, DocumentRowFillsTheRoot) {
  // The values are positional, so they follow the column order id, version, source, data_type,
  // thumbnail. The thumbnail is a blob literal and arrives as the two bytes 1 and 2.
  exec("INSERT INTO jex_document VALUES ('doc-1', '2', 'editor', 'jex', x'0102')");
  ExportedDataState doc = read_ok();
  EXPECT_EQ(doc.id, "doc-1");
  EXPECT_EQ(doc.version, "2");
  EXPECT_EQ(doc.source, "editor");
  EXPECT_EQ(doc.type, "jex");
  EXPECT_EQ(doc.thumbnail, (Bytes{1, 2}));
}

TEST_F(DocumentReader, DocumentRowCases) {
  struct Case {
    const char* row;
    const char* error;  // nullptr: reads
  };
  // An empty id is accepted and reads as no id, while a value of the wrong storage class fails the
  // read. The error names the zero-based column index: 0 for id, 1 for version, 4 for thumbnail.
  // Text is no substitute for a thumbnail blob.
  const Case cases[] = {
      {"('', 'v', 's', 't', NULL)", nullptr},
      {"(7, 'v', 's', 't', NULL)", "sqlite: Invalid column type Integer at index: 0, name: id"},
      {"('d', 'v', 's', 't', 'png')",
       "sqlite: Invalid column type Text at index: 4, name: thumbnail"},
      {"('d', x'00', 's', 't', NULL)",
       "sqlite: Invalid column type Blob at index: 1, name: version"},
  };
  // Columns without affinity keep each value's storage class as written.
  exec(
      "DROP TABLE jex_document; CREATE TABLE jex_document (id, version, source, data_type, "
      "thumbnail);");
  for (const auto& c : cases) {
    // The old row goes first, so that the table holds just the row under test and an earlier bad
    // row cannot cause the error.
    exec("DELETE FROM jex_document; INSERT INTO jex_document VALUES " + std::string(c.row));
    if (c.error) {
      EXPECT_EQ(read_error(), c.error) << c.row;
    } else {
      ExportedDataState doc = read_ok();
      EXPECT_FALSE(doc.id) << c.row;
      EXPECT_FALSE(doc.thumbnail) << c.row;
    }
  }
}

TEST_F(DocumentReader, GlobalStateTakesA64BitFlag) {
  // 4294967296 is 2^32, whose low 32 bits are zero. A reader that cut the flag to 32 bits would
  // return false here, and one with a 32-bit range check would fail. The local state flags do have
  // that check; see LocalStateFlagsRejectValuesOutsideTheirRange.
  exec(
      "INSERT INTO jex_global_state (id, view_background_color, lock_background_color) "
      "VALUES (1, '#fff', 4294967296)");
  ExportedDataState doc = read_ok();
  ASSERT_TRUE(doc.global_state);
  EXPECT_EQ(doc.global_state->view_background_color, "#fff");
  EXPECT_TRUE(doc.global_state->lock_background_color);
}

TEST_F(DocumentReader, LocalStateColumnsAndTheirRules) {
  // The row mixes good values with ones that get replaced: text align 13 becomes 10, end head type
  // 25 becomes 10, and the NULL start head size becomes 1.0. Head type 24 is kept, and pen_mode 2
  // counts as true. Zoom, font family and decimal places are left out of the insert to check their
  // defaults.
  exec(
      "INSERT INTO jex_local_state (id, scroll_x, current_item_text_align, start_head_type, "
      "start_head_block_id, start_head_size, end_head_type, end_head_size, pen_mode) "
      "VALUES (1, 3, 13, 24, 'blk', NULL, 25, 2.5, 2)");
  ExportedDataState doc = read_ok();
  ASSERT_TRUE(doc.local_state);
  const JexLocalState& s = *doc.local_state;
  EXPECT_EQ(s.scroll_x, 3.0);  // an INTEGER read as a real
  EXPECT_EQ(s.zoom, 1.0);
  EXPECT_EQ(s.current_item_text_align, 10);
  EXPECT_EQ(s.current_item_font_family, "Roboto Mono");
  EXPECT_TRUE(s.pen_mode);
  EXPECT_EQ(s.current_item_start_line_head, (JexHead{24, "blk", 1.0}));
  EXPECT_EQ(s.current_item_end_line_head, (JexHead{10, std::nullopt, 2.5}));
  EXPECT_FALSE(s.current_item_stroke);
  EXPECT_FALSE(s.current_item_background);
  EXPECT_EQ(s.decimal_places, 2);
}

TEST_F(DocumentReader, LocalStateTextAlignAndHeadTypeCodes) {
  struct Case {
    const char* align;
    std::int32_t expected_align;
    const char* head;
    std::optional<std::int32_t> expected_head;
  };
  // Align codes 10, 11 and 12 are kept, and 0 and -1 turn into 10. Head codes 9 and 25 turn into
  // 10 as well, but a NULL head code means no head at all.
  const Case cases[] = {{"11", 11, "NULL", std::nullopt},
                        {"12", 12, "9", 10},
                        {"10", 10, "11", 11},
                        {"0", 10, "10", 10},
                        {"-1", 10, "25", 10}};
  exec("INSERT INTO jex_local_state (id) VALUES (1)");
  for (const auto& c : cases) {
    // Block id and size are set on every round, so in the NULL round the missing type alone must
    // suppress the head.
    exec(std::string("UPDATE jex_local_state SET current_item_text_align = ") + c.align +
         ", start_head_type = " + c.head + ", start_head_block_id = 'b', start_head_size = 3");
    ExportedDataState doc = read_ok();
    ASSERT_TRUE(doc.local_state);
    EXPECT_EQ(doc.local_state->current_item_text_align, c.expected_align) << c.align;
    auto head = doc.local_state->current_item_start_line_head;
    // Presence is compared first, so that a missing or unexpected head is reported as a failure
    // and the type is looked at only when both sides have one.
    EXPECT_EQ(head.has_value(), c.expected_head.has_value()) << c.head;
    if (head && c.expected_head) {
      EXPECT_EQ(head->type, c.expected_head) << c.head;
    }
  }
}

TEST_F(DocumentReader, LocalStateHeadIsStrictUnlikeTheBindingHead) {
  // The editor's head fails on a block id that is not text; a binding head drops it.
  exec("INSERT INTO jex_local_state (id, end_head_type, end_head_block_id) VALUES (1, 12, x'05')");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Blob at index: 13, name: end_head_block_id");
}

TEST_F(DocumentReader, LocalStateFlagsRejectValuesOutsideTheirRange) {
  // 2^32 does not fit the 32-bit range of these flags, so the read fails instead of treating any
  // nonzero value as true.
  exec("INSERT INTO jex_local_state (id, view_mode_enabled) VALUES (1, 4294967296)");
  EXPECT_EQ(read_error(), "sqlite: Integer 4294967296 out of range at index 16");
  // 0.5 cannot be turned into an integer without loss, so SQLite keeps it as a real even in an
  // INTEGER column, and the reader reports the type rather than the range.
  exec("UPDATE jex_local_state SET view_mode_enabled = 0.5");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Real at index: 16, name: view_mode_enabled");
}

TEST_F(DocumentReader, LocalStateTakesTheFirstStrokeAndBackground) {
  // Rows of several owners share these tables. The element row has the same owner_id '1' and
  // sort_order 0, so a lookup that ignored owner_type could return 'other'. 'second' is inserted
  // before 'first' to show that sort_order decides, not insertion order.
  exec(
      "INSERT INTO jex_local_state (id) VALUES (1);"
      "INSERT INTO strokes (owner_type, owner_id, sort_order, src, width) VALUES"
      " ('local_state', '1', 1, 'second', 2.0), ('local_state', '1', 0, 'first', 1.5),"
      " ('element', '1', 0, 'other', 9.0);"
      "INSERT INTO backgrounds (owner_type, owner_id, sort_order, src) VALUES"
      " ('local_state', '1', 0, '#000');");
  ExportedDataState doc = read_ok();
  ASSERT_TRUE(doc.local_state && doc.local_state->current_item_stroke);
  EXPECT_EQ(doc.local_state->current_item_stroke->content.src, "first");
  EXPECT_EQ(doc.local_state->current_item_stroke->width, 1.5);
  ASSERT_TRUE(doc.local_state->current_item_background);
  EXPECT_EQ(doc.local_state->current_item_background->content.src, "#000");
}

TEST_F(DocumentReader, DictionaryIsAMapAndAbsentWhenEmpty) {
  // With no dictionary rows the field is unset, not an empty map.
  EXPECT_FALSE(read_ok().dictionary);
  exec("INSERT INTO document_dictionary (key, value) VALUES ('b', '2'), ('a', '1')");
  ExportedDataState doc = read_ok();
  TextMap<std::string> expected;
  expected.set("a", "1");
  expected.set("b", "2");
  EXPECT_EQ(doc.dictionary, expected);  // compared as maps
}

TEST_F(DocumentReader, GroupsCarryTheirStackProperties) {
  // A group row holds just its id here; label, description and opacity come from the
  // stack_properties row with the same id. Visibility is not inserted and must default to true.
  exec(
      "INSERT INTO stack_properties (id, label, description, opacity) VALUES ('g1', 'G', NULL, 1);"
      "INSERT INTO groups (id) VALUES ('g1');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.groups.size(), 1u);
  EXPECT_EQ(doc.groups[0].id, "g1");
  EXPECT_EQ(doc.groups[0].base.label, "G");
  EXPECT_FALSE(doc.groups[0].base.description);
  EXPECT_TRUE(doc.groups[0].base.is_visible);
  EXPECT_EQ(doc.groups[0].base.opacity, 1.0);
  // Group g2 has no stack_properties row. That fails the whole read, even though g1 is still
  // complete.
  exec("INSERT INTO groups (id) VALUES ('g2')");
  EXPECT_EQ(read_error(), "sqlite: Query returned no rows");
}

TEST_F(DocumentReader, VersionGraphFailuresCarryThreePrefixes) {
  // Checkpoint k and delta d both claim version number 5 in chain c, which the reader refuses. The
  // message gathers its prefixes from the outside in: "db: ", then "bootstrap error: ", then
  // "version control: ".
  exec(
      "INSERT INTO version_chains (id, schema_version, start_version) VALUES ('c', 1, 0);"
      "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
      " VALUES ('k', 'c', 5, 1, 0);"
      "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
      " schema_version, timestamp) VALUES ('d', 'k', 'c', 1, 5, 1, 0);");
  auto doc = read();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), JexError::Kind::Db);
  EXPECT_EQ(doc.error().text(),
            "db: bootstrap error: version control: version number 5 is used by both a checkpoint "
            "and a delta");
}

TEST_F(DocumentReader, VersionGraphIsAbsentWithoutItsRow) {
  // The graph row is optional to the reader: without it the document still reads and the field is
  // unset.
  exec("DELETE FROM version_graph");
  EXPECT_FALSE(read_ok().version_graph);
}

TEST_F(DocumentReader, AFailureInALateStepReturnsNoDocument) {
  // The document row is valid, so the failure comes from the element. The caller must get the
  // error alone, not a document with its root already filled in.
  exec(
      "INSERT INTO jex_document VALUES ('d', 'v', 's', 't', NULL);"
      "INSERT INTO elements (id, element_type) VALUES ('e1', 'Rectangle');");
  auto doc = read();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), JexError::Kind::InvalidData);
  EXPECT_EQ(doc.error().text(), "invalid data: unknown element type: Rectangle");
}

// Counts statement compilations: the authorizer runs while SQLite compiles a statement,
// once per SELECT of its text.
int count_compiles(sqlite3* db, const std::function<void()>& run) {
  int selects = 0;
  // The address of the counter is handed over as the callback's user data. The callback must
  // return SQLITE_OK, since any other result would deny or alter what is being compiled.
  sqlite3_set_authorizer(
      db,
      [](void* n, int action, const char*, const char*, const char*, const char*) {
        if (action == SQLITE_SELECT) ++*static_cast<int*>(n);
        return SQLITE_OK;
      },
      &selects);
  run();
  // The authorizer has to be removed before returning: it holds a pointer to the local counter,
  // and a later compile on this connection would write through it after the function has ended.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  return selects;
}

TEST_F(DocumentReader, PerRowStatementsAreCompiledOncePerRead) {
  // Adds the half-open range [from, to), so successive calls can extend the data without id
  // clashes. Each step stores a line with a path override, an issue with a message and an anchor,
  // and a model element, which together exercise the lookups made per row.
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string id = "e" + std::to_string(i);
      exec("INSERT INTO elements (id, element_type, z_index) VALUES ('" + id + "', 'line', " +
           std::to_string(i) + ");" + "INSERT INTO element_linear (element_id) VALUES ('" + id +
           "');" + "INSERT INTO linear_path_overrides (element_id, sort_order) VALUES ('" + id +
           "', 0);" +
           "INSERT INTO jex_issues (id, local_id, title, status, author_id, "
           "created_at, updated_at) VALUES ('i" +
           id + "', " + std::to_string(i) + ", 't', 'open', 'a', 0, 0);" +
           "INSERT INTO jex_issue_messages (id, issue_id, author_identifier, content, "
           "created_at) VALUES ('m" +
           id + "', 'i" + id + "', 'a', 'c', 0);" +
           "INSERT INTO jex_issue_anchors (issue_id, anchor_type) VALUES ('i" + id +
           "', 'model');" + "INSERT INTO elements (id, element_type, z_index) VALUES ('m" + id +
           "', 'model', 0);" + "INSERT INTO element_model (element_id) VALUES ('m" + id + "');");
    }
  };
  // The first count starts from two rows of each sort, not none, so that statements run only when
  // a row exists are already part of it.
  add(0, 2);
  int few = count_compiles(db(), [&] { read_ok(); });
  add(2, 40);
  // 40 steps give 40 lines and 40 models, hence 80 elements. The size check proves that the extra
  // rows were read; a statement compiled per row would make this count exceed the first.
  int many = count_compiles(db(), [&] { EXPECT_EQ(read_ok().elements.size(), 80u); });
  EXPECT_EQ(few, many);
}

TEST_F(DocumentReader, JsonColumnsTakeTheNumbersTheirAffinityMakes) {
  // A JSON number written into a JSONB (NUMERIC affinity) column is stored as a number.
  exec(
      "INSERT INTO elements (id, element_type, custom_data) VALUES ('a', 'rectangle', '5'),"
      " ('b', 'rectangle', '1.50'), ('c', 'rectangle', '{\"k\": 1}');"
      "INSERT INTO blocks (id, label, version) VALUES ('blk', 'B', 1);"
      "INSERT INTO block_metadata (owner_type, owner_id, created_at, updated_at, localization)"
      " VALUES ('block', 'blk', 1, 2, '12');");
  // sqlite3_changes reports the last INSERT, so this confirms that the block_metadata row was
  // stored before its localization is checked.
  ASSERT_EQ(sqlite3_changes(db()), 1);
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 3u);
  // The text '5' was stored as an integer and is turned back into text. '1.50' became the real
  // 1.5, so its trailing zero is lost. The object does not look like a number and keeps its text,
  // spacing included.
  EXPECT_EQ(element_base(doc.elements[0]).custom_data, "5");
  EXPECT_EQ(element_base(doc.elements[1]).custom_data, "1.5");
  EXPECT_EQ(element_base(doc.elements[2]).custom_data, "{\"k\": 1}");
  ASSERT_EQ(doc.blocks.size(), 1u);
  ASSERT_TRUE(doc.blocks[0].metadata);
  EXPECT_EQ(doc.blocks[0].metadata->localization, "12");
}

}  // namespace
}  // namespace jex::reader_test
