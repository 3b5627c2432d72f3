// Older table layouts, reachable only on hand-made connections (the door's read upgrades a
// document before reading): tables and columns the reader probes for, and the tables it
// requires.
#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "storage/chunks/payloads.h"

namespace jex::reader_test {
namespace {

using LegacyLayouts = ReaderTest;

// With the charter and issue tables gone, the read still has to succeed, and the two absences take
// different shapes: charter is an unset optional, while issues is a plain list that comes back
// empty.
TEST_F(LegacyLayouts, WithoutCharterAndIssueTables) {
  exec(
      "DROP TABLE jex_charter_requirement_acceptance_criteria; DROP TABLE "
      "jex_charter_requirements; DROP TABLE jex_charter_constraints; DROP TABLE "
      "jex_charter_decision_issue_ids; DROP TABLE jex_charter_decisions; DROP TABLE "
      "jex_charter_stakeholders; DROP TABLE jex_charter;"
      "DROP TABLE jex_issue_message_reactions; DROP TABLE jex_issue_messages; DROP TABLE "
      "jex_issue_anchors; DROP TABLE jex_issue_assignees; DROP TABLE jex_issue_followers; "
      "DROP TABLE jex_issues;");
  ExportedDataState doc = read_ok();
  EXPECT_FALSE(doc.charter);
  EXPECT_TRUE(doc.issues.empty());
}

// A missing version_graph table counts as a document without a version graph, not as a failed
// read. The chain, checkpoint and delta tables are left alone here, so this one name is the whole
// difference from the current layout.
TEST_F(LegacyLayouts, WithoutVersionGraphTable) {
  exec("DROP TABLE version_graph");
  ExportedDataState doc = read_ok();
  EXPECT_FALSE(doc.version_graph);
}

TEST_F(LegacyLayouts, ViewerStatesKeyedByElementId) {
  // The replacement table identifies its owner by element_id alone and has no owner_type or
  // owner_id column. CREATE TABLE AS SELECT copies only names and values, so it has no key or
  // defaults, and a column the reader needs must be listed in the SELECT. The element and the
  // issue deliberately share the id 'm': a reader that matched anchors by bare id would find this
  // row for the anchor too.
  exec(
      "DROP TABLE model_viewer_state;"
      "CREATE TABLE model_viewer_state AS SELECT * FROM (SELECT 'm' AS element_id, 'trackball' "
      "AS camera_control, 1 AS camera_ortho, 'Y' AS camera_up, 1 AS camera_position_x, 2 AS "
      "camera_position_y, 3 AS camera_position_z, 0 AS camera_quaternion_x, 0 AS "
      "camera_quaternion_y, 0 AS camera_quaternion_z, 1 AS camera_quaternion_w, 0 AS "
      "camera_target_x, 0 AS camera_target_y, 0 AS camera_target_z, 2 AS camera_zoom, 1 AS "
      "camera_pan_speed, 1 AS camera_rotate_speed, 1 AS camera_zoom_speed, 0 AS "
      "camera_holroyd, 0 AS display_wireframe, 0 AS display_transparent, 0 AS "
      "display_black_edges, 1 AS display_grid_uniform, 0 AS display_grid_xy, 0 AS "
      "display_grid_xz, 0 AS display_grid_yz, 0 AS display_axes_visible, 0 AS "
      "display_axes_at_origin, 0 AS material_metalness, 0.5 AS material_roughness, 1 AS "
      "material_default_opacity, 255 AS material_edge_color, 0.5 AS "
      "material_ambient_intensity, 0.5 AS material_direct_intensity, 0 AS clip_x_enabled, 0 AS "
      "clip_x_value, NULL AS clip_x_normal_x, NULL AS clip_x_normal_y, NULL AS "
      "clip_x_normal_z, 0 AS clip_y_enabled, 0 AS clip_y_value, NULL AS clip_y_normal_x, NULL "
      "AS clip_y_normal_y, NULL AS clip_y_normal_z, 0 AS clip_z_enabled, 0 AS clip_z_value, "
      "NULL AS clip_z_normal_x, NULL AS clip_z_normal_y, NULL AS clip_z_normal_z, 0 AS "
      "clip_intersection, 0 AS clip_show_planes, 0 AS clip_object_color_caps, 0 AS "
      "explode_active, 0 AS explode_value, 0 AS zebra_active, 10 AS zebra_stripe_count, 0 AS "
      "zebra_stripe_direction, 'colorful' AS zebra_color_scheme, 1 AS zebra_opacity, 'normal' "
      "AS zebra_mapping_mode);"
      "INSERT INTO elements (id, element_type) VALUES ('m', 'model');"
      "INSERT INTO element_model (element_id) VALUES ('m');"
      "INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)"
      " VALUES ('m', 1, 't', 'open', 'a', 0, 0);"
      "INSERT INTO jex_issue_anchors (issue_id, anchor_type, element_id) VALUES ('m', 'model',"
      " 'm');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 1u);
  // std::get throws if the element was decoded as another kind, so this line also checks that the
  // type word 'model' led to a JexModelElement.
  const auto& vs = std::get<JexModelElement>(doc.elements[0]).viewer_state;
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->camera.control, "trackball");
  // display_grid_uniform is 1 and the xy, xz and yz flags are 0, which must give the single-flag
  // form of the grid, not three separate planes.
  EXPECT_EQ(vs->display.grid, Viewer3DGrid{true});
  EXPECT_EQ(vs->material.edge_color, 255u);
  EXPECT_EQ(vs->zebra.mapping_mode, "normal");
  // Anchors have no viewer states in this layout, whatever the ids.
  ASSERT_EQ(doc.issues.size(), 1u);
  ASSERT_TRUE(doc.issues[0].anchor);
  EXPECT_FALSE(std::get<JexIssueAnchorModel>(*doc.issues[0].anchor).viewer_state);
}

TEST_F(LegacyLayouts, TableFileIdFromTheOlderTableRow) {
  // The older table holds only element_id and file_id, and only 't' gets a row in it. The z_index
  // values 0 and 1 fix the order of the two elements, which the checks by position below depend
  // on.
  exec(
      "DROP TABLE element_table;"
      "CREATE TABLE element_table (element_id TEXT PRIMARY KEY, file_id TEXT);"
      "INSERT INTO elements (id, element_type, z_index) VALUES ('t', 'table', 0),"
      " ('u', 'table', 1);"
      "INSERT INTO element_table (element_id, file_id) VALUES ('t', 'legacy-file');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 2u);
  const auto& t = std::get<JexTableElement>(doc.elements[0]);
  EXPECT_EQ(t.file_id, "legacy-file");
  // No grid row is inserted for 't', so these are the fallback values: one column, zero gaps,
  // first page not alone, scale 1.
  EXPECT_EQ(t.grid_config, (DocumentGridConfig{1, 0.0, 0.0, false, 1.0}));
  EXPECT_FALSE(std::get<JexTableElement>(doc.elements[1]).file_id);  // no row: no file id
}

TEST_F(LegacyLayouts, DocWithoutReferencedFilesTable) {
  // The doc gets both its grid row and its element_doc row, so the dropped table is the only thing
  // it lacks, and its list of referenced files must come back empty without an error.
  exec(
      "DROP TABLE doc_element_referenced_files;"
      "INSERT INTO elements (id, element_type) VALUES ('d', 'doc');"
      "INSERT INTO document_grid_config (element_id, grid_columns, grid_gap_x, grid_gap_y, "
      "grid_first_page_alone, grid_scale) VALUES ('d', 1, 0, 0, 0, 1);"
      "INSERT INTO element_doc (element_id, text) VALUES ('d', 'x');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 1u);
  EXPECT_TRUE(std::get<JexDocElement>(doc.elements[0]).referenced_file_ids.empty());
}

TEST_F(LegacyLayouts, TablesThatAreNotProbedMustExist) {
  // The issue is inserted before the drop so that the reader has an anchor to look up. Tolerating
  // this missing table would turn lost anchors into issues that seem never to have had one.
  exec(
      "INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)"
      " VALUES ('i', 1, 't', 'open', 'a', 0, 0); DROP TABLE jex_issue_anchors;");
  EXPECT_EQ(read_error(), "sqlite: no such table: jex_issue_anchors");
  // Both drops act on the same connection, so jex_issue_anchors is still missing here. Deleting
  // the issue lets the read get past that table and fail on element_polygon instead; without the
  // DELETE the earlier error could hide the one under test.
  exec(
      "DELETE FROM jex_issues; DROP TABLE element_polygon;"
      "INSERT INTO elements (id, element_type) VALUES ('p', 'polygon');");
  EXPECT_EQ(read_error(), "sqlite: no such table: element_polygon");
}

TEST_F(LegacyLayouts, PayloadWithoutChunkTableOrColumnIsNotAnEmptySuccess) {
  // The three steps share one checkpoint row and build on each other: no place for the bytes, then
  // a column holding NULL, then real bytes. The chain 'c' is inserted first because the checkpoint
  // names it.
  exec(
      "DROP TABLE checkpoint_data_chunks; DROP TABLE delta_changeset_chunks;"
      "INSERT INTO version_chains (id, schema_version, start_version) VALUES ('c', 1, 0);"
      "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
      " VALUES ('k', 'c', 0, 1, 0);");
  // The current checkpoints table has no data column: the bytes are not in this document.
  auto missing = read_checkpoint_payload(db(), "k");
  // The error may be read only when the result holds one, so the test must stop here if the call
  // succeeded.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "invalid data: checkpoint k payload is not stored in this document");
  // Adding a column without a default leaves NULL in the existing row 'k'. That reads as a
  // successful empty payload, unlike the missing column above, which is an error; callers can thus
  // tell an empty payload from one that is not stored.
  exec("ALTER TABLE checkpoints ADD COLUMN data BLOB");
  auto null_data = read_checkpoint_payload(db(), "k");
  ASSERT_TRUE(null_data) << null_data.error().text();
  EXPECT_TRUE(null_data->empty());
  exec("UPDATE checkpoints SET data = x'0102'");
  EXPECT_EQ(read_checkpoint_payload(db(), "k"), (Bytes{1, 2}));
}

}  // namespace
}  // namespace jex::reader_test
