-- Migration: 3000005 → 3000006
-- Table elements move onto the document grid configuration that PDF and doc
-- elements already use: each table element gets a grid row (single column, no
-- gaps, scale 1) carrying its file, and element_table keeps only the element id.
BEGIN IMMEDIATE;

INSERT INTO document_grid_config
    (element_id, file_id, grid_columns, grid_gap_x, grid_gap_y, grid_first_page_alone,
     grid_scale)
SELECT t.element_id, t.file_id, 1, 0.0, 0.0, 0, 1.0
FROM element_table AS t
WHERE NOT EXISTS (SELECT 1 FROM document_grid_config AS g WHERE g.element_id = t.element_id);

DROP TABLE IF EXISTS element_table_new;
CREATE TABLE element_table_new (
    element_id  TEXT PRIMARY KEY REFERENCES document_grid_config(element_id) ON DELETE CASCADE
) WITHOUT ROWID;

INSERT INTO element_table_new (element_id) SELECT element_id FROM element_table;

DROP TABLE element_table;
ALTER TABLE element_table_new RENAME TO element_table;

PRAGMA user_version = 3000006;
COMMIT;
