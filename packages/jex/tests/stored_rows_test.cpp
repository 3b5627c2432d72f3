// The rows the writer stores, table by table, pinned by checksums: generated documents that
// together use every element kind and every table group are written, and each table's rows
// (rowid included where the table has one, every value by storage class and exact bytes)
// are hashed. The expected values were taken from the writer before its statements were
// derived from the table declarations; a change to any stored byte shows up here by table.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "reader_generator.h"
#include "writer_test_fixture.h"

namespace jex::testing {
namespace {

constexpr std::uint32_t kSeeds = 40;

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One row as text: each value as its storage class letter and its exact bytes (reals by
// their bit pattern, so no formatting can hide a difference).
std::string row_text(sqlite3_stmt* stmt) {
  std::string out;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        out += "N";
        break;
      case SQLITE_INTEGER:
        out += "I" + std::to_string(sqlite3_column_int64(stmt, i));
        break;
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(stmt, i);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out += "R" + std::to_string(bits);
        break;
      }
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        out += "T" + std::to_string(n) + ":" + std::string(p, static_cast<std::size_t>(n));
        break;
      }
      default: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        out += "B" + std::to_string(n) + ":" + std::string(p ? p : "", static_cast<std::size_t>(n));
      }
    }
    out += "\x1f";
  }
  return out;
}

class StoredRowsTest : public WriterTest {
 protected:
  // Rows of `table` in a fixed order (sorted as text, rowid first where there is one).
  std::vector<std::string> table_rows(const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    const std::string with_rowid = "SELECT rowid, * FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db_, with_rowid.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      const std::string plain = "SELECT * FROM \"" + table + "\"";
      EXPECT_EQ(sqlite3_prepare_v2(db_, plain.c_str(), -1, &stmt, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db_);
    }
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(row_text(stmt));
    sqlite3_finalize(stmt);
    std::sort(out.begin(), out.end());
    return out;
  }

  // What a write left: the schema as (type, name, table, SQL) in name order, every table's
  // rows as table_rows gives them, and the integrity check's verdict (which holds each index
  // to its table's rows).
  std::vector<std::string> written_state() {
    std::vector<std::string> out;
    const auto add_rows = [&](const char* sql) {
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK);
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      sqlite3_finalize(stmt);
    };
    add_rows(
        "SELECT type || '|' || name || '|' || tbl_name || '|' || COALESCE(sql, '') "
        "FROM sqlite_schema ORDER BY name");
    for (const std::string& table : user_tables()) {
      out.push_back("table " + table);
      for (std::string& row : table_rows(table)) out.push_back(std::move(row));
    }
    add_rows("PRAGMA integrity_check");
    return out;
  }
};

// The generated documents leave revision bytes and locators out; give every revision both
// (alternately relative and absolute) so that the chunk and locator tables are written too.
void add_payloads(ExportedDataState& doc, std::uint32_t seed) {
  if (!doc.files) return;
  TextMap<Bytes> data;
  TextMap<ExternalFile> files;
  int n = 0;
  for (const auto& [file_key, stored] : *doc.files) {
    ExternalFile file = stored;
    TextMap<ExternalFileRevision> revisions;
    for (const auto& [rev_key, stored_rev] : file.revisions) {
      ExternalFileRevision rev = stored_rev;
      Bytes bytes(static_cast<std::size_t>(16 + n), static_cast<std::uint8_t>(seed + n));
      rev.size_bytes = static_cast<std::int64_t>(bytes.size());
      data.set(rev.id, std::move(bytes));
      if (n % 2 == 0) {
        rev.locator = ExternalFileLocator{ExternalFileLocatorKind::Relative,
                                          fmt::format("parts/{}.step", rev.id), std::nullopt};
      } else {
        rev.locator = ExternalFileLocator{ExternalFileLocatorKind::Absolute,
                                          fmt::format("/srv/files/{}.step", rev.id),
                                          std::string("C:\\files\\x.step")};
      }
      ++n;
      revisions.set(rev_key, std::move(rev));
    }
    file.revisions = std::move(revisions);
    files.set(file_key, std::move(file));
  }
  doc.files = std::move(files);
  doc.files_data = std::move(data);
}

// The checksum of each table over all generated documents, and its row count.
struct TableSum {
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t rows = 0;
};

TEST_F(StoredRowsTest, EveryTablesRowsStayByteForByteWhatTheWriterStoredBefore) {
  std::map<std::string, TableSum> sums;
  std::set<std::string> kinds;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    // A fresh export database per document, as serialize_jex has.
    TearDown();
    SetUp();
    ExportedDataState doc = generated::document(seed);
    add_payloads(doc, seed);
    for (const auto& e : doc.elements) kinds.insert(std::string(element_tag(e)));
    write_ok(doc);
    for (const std::string& table : user_tables()) {
      TableSum& sum = sums[table];
      for (const std::string& row : table_rows(table)) {
        sum.hash = fnv1a(sum.hash, row);
        sum.hash = fnv1a(sum.hash, "\x1e");
        ++sum.rows;
      }
      sum.hash = fnv1a(sum.hash, "\x1d");
    }
  }
  EXPECT_EQ(kinds.size(), std::size(kElementTags)) << "the documents miss an element kind";

  // table, rows, checksum
  const std::map<std::string, std::pair<std::size_t, std::uint64_t>> expected = {
      {"backgrounds", {366, 3065367861234195150ull}},
      {"block_collection_entries", {43, 10720721556928966599ull}},
      {"block_collections", {46, 17497153120310000518ull}},
      {"block_instance_overrides", {28, 3354836724217762293ull}},
      {"block_instances", {40, 7659607053278051069ull}},
      {"block_metadata", {43, 5774741019056996868ull}},
      {"blocks", {36, 10890491804983463919ull}},
      {"checkpoint_data_chunks", {13, 3474148536749612358ull}},
      {"checkpoints", {14, 7754190988599222162ull}},
      {"delta_changeset_chunks", {11, 9120650728140046464ull}},
      {"deltas", {12, 9817555138470982810ull}},
      {"doc_element_referenced_files", {30, 6994235428729611669ull}},
      {"document_dictionary", {39, 9550084711060262125ull}},
      {"document_grid_config", {64, 16252035518410988487ull}},
      {"element_block_memberships", {311, 14687322321455178170ull}},
      {"element_bound_elements", {256, 4286338521361374231ull}},
      {"element_doc", {25, 10221021166831231867ull}},
      {"element_ellipse", {20, 1049379085012652980ull}},
      {"element_embeddable", {19, 13904156915444274649ull}},
      {"element_frame", {23, 3262175943922573873ull}},
      {"element_freedraw", {23, 17329309764483144358ull}},
      {"element_group_memberships", {330, 641336485629953652ull}},
      {"element_image", {18, 8572038480064187852ull}},
      {"element_linear", {45, 4952720288663390380ull}},
      {"element_model", {25, 12702662004756478900ull}},
      {"element_pdf", {19, 3294218757692897814ull}},
      {"element_plot", {24, 12823758668429248535ull}},
      {"element_polygon", {23, 5759874998040353164ull}},
      {"element_region_memberships", {336, 12260414555889348615ull}},
      {"element_stack_properties", {47, 11850180119614602329ull}},
      {"element_table", {20, 6352885187875441461ull}},
      {"element_text", {20, 8373568000936368587ull}},
      {"elements", {328, 11037714921541332795ull}},
      {"external_file_locators", {44, 6175343538543817582ull}},
      {"external_file_revision_chunks", {44, 466863484080126783ull}},
      {"external_file_revisions", {44, 6473872062539735875ull}},
      {"external_file_text_index", {0, 8568694232671121949ull}},
      {"external_files", {31, 87607923956655810ull}},
      {"freedraw_element_points", {38, 15453813979677843219ull}},
      {"groups", {37, 3135043154275582214ull}},
      {"hatch_pattern_lines", {196, 128318546856957467ull}},
      {"jex_charter", {21, 8854468790798562504ull}},
      {"jex_charter_constraints", {22, 8081301056154903648ull}},
      {"jex_charter_decision_issue_ids", {12, 10574412489674828651ull}},
      {"jex_charter_decisions", {25, 13355074278081119863ull}},
      {"jex_charter_requirement_acceptance_criteria", {12, 17052270784441573067ull}},
      {"jex_charter_requirements", {24, 6585914655234163650ull}},
      {"jex_charter_stakeholders", {11, 12547083919497421763ull}},
      {"jex_document", {40, 9914041265069988017ull}},
      {"jex_global_state", {20, 7174197564424137931ull}},
      {"jex_issue_anchors", {27, 3380029044341112809ull}},
      {"jex_issue_assignees", {35, 4348521030672526779ull}},
      {"jex_issue_followers", {35, 16132767267841012755ull}},
      {"jex_issue_message_reactions", {57, 1372239845028545815ull}},
      {"jex_issue_messages", {68, 15537768501284855629ull}},
      {"jex_issues", {58, 3801064836217033208ull}},
      {"jex_local_state", {21, 3080897971362812065ull}},
      {"layers", {39, 15207337535268086920ull}},
      {"linear_element_lines", {38, 7099898414751667225ull}},
      {"linear_element_points", {71, 13476102065066310137ull}},
      {"linear_path_override_indices", {70, 9248508257939768626ull}},
      {"linear_path_overrides", {47, 7220291983549915865ull}},
      {"model_element_files", {21, 2784946440953804160ull}},
      {"model_viewer_state", {19, 11264720715065365713ull}},
      {"regions", {46, 9130872629195710767ull}},
      {"schema_migrations", {10, 3973631340436212631ull}},
      {"stack_properties", {122, 7436666794985050201ull}},
      {"strokes", {369, 6367290846200559832ull}},
      {"version_chains", {19, 2588426885116025473ull}},
      {"version_graph", {19, 13077528700939448451ull}},
  };
  std::string listing;
  for (const auto& [table, sum] : sums)
    listing += fmt::format("    {{\"{}\", {{{}, {}ull}}}},\n", table, sum.rows, sum.hash);
  for (const auto& [table, sum] : sums) {
    auto it = expected.find(table);
    ASSERT_NE(it, expected.end()) << table << " has no expected checksum; now:\n" << listing;
    EXPECT_EQ(sum.rows, it->second.first) << table;
    EXPECT_EQ(sum.hash, it->second.second) << table << " rows differ; now:\n" << listing;
  }
  EXPECT_EQ(sums.size(), expected.size()) << listing;
}

TEST_F(StoredRowsTest, IndexesBuiltAfterTheRowsLeaveWhatIndexesFilledRowByRowLeave) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    ExportedDataState doc = generated::document(seed);
    add_payloads(doc, seed);
    // Hostile variants: a repeated element id fails at a unique index the write keeps.
    if (seed % 4 == 0 && doc.elements.size() > 1) doc.elements.push_back(doc.elements.front());
    std::vector<std::string> states[2];
    std::string errors[2];
    for (int per_row = 0; per_row < 2; ++per_row) {
      TearDown();
      SetUp();
      auto written =
          write_document(db_, doc, kChunkSize, per_row ? IndexFill::PerRow : IndexFill::AfterRows);
      errors[per_row] = written ? "" : written.error().text();
      states[per_row] = written_state();
    }
    EXPECT_EQ(errors[0], errors[1]) << "seed " << seed;
    EXPECT_EQ(errors[0].empty(), seed % 4 != 0) << "seed " << seed << ": " << errors[0];
    EXPECT_EQ(states[0], states[1]) << "seed " << seed;
  }
}

}  // namespace
}  // namespace jex::testing
