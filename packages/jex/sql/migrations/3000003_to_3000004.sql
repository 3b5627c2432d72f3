-- Migration: 3000003 → 3000004
-- element_model keeps its thumbnail as a blob (from the old svg_path text), and
-- doc elements get their own file-reference table. Rebuilding element_model
-- drops its search triggers: they are created again and the model-code index is
-- rebuilt, so that model search stays in step with the table.
BEGIN IMMEDIATE;

CREATE TABLE element_model_new (
    element_id  TEXT PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    model_type  TEXT,
    code        TEXT,
    thumbnail   BLOB
);

INSERT INTO element_model_new (element_id, model_type, code, thumbnail)
SELECT element_id, model_type, code, CAST(svg_path AS BLOB) FROM element_model;

DROP TABLE element_model;
ALTER TABLE element_model_new RENAME TO element_model;
CREATE INDEX idx_element_model_type ON element_model(model_type);

CREATE TRIGGER trg_element_model_ai AFTER INSERT ON element_model BEGIN
    INSERT INTO search_element_model(rowid, code) VALUES (new.rowid, new.code);
END;

CREATE TRIGGER trg_element_model_ad AFTER DELETE ON element_model BEGIN
    INSERT INTO search_element_model(search_element_model, rowid, code)
    VALUES ('delete', old.rowid, old.code);
END;

CREATE TRIGGER trg_element_model_au AFTER UPDATE OF code ON element_model BEGIN
    INSERT INTO search_element_model(search_element_model, rowid, code)
    VALUES ('delete', old.rowid, old.code);
    INSERT INTO search_element_model(rowid, code) VALUES (new.rowid, new.code);
END;

INSERT INTO search_element_model(search_element_model) VALUES ('rebuild');

CREATE TABLE IF NOT EXISTS doc_element_referenced_files (
    element_id  TEXT    NOT NULL REFERENCES element_doc(element_id) ON DELETE CASCADE,
    file_id     TEXT    NOT NULL,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, file_id)
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_doc_referenced_files_file
    ON doc_element_referenced_files(file_id);

INSERT OR IGNORE INTO doc_element_referenced_files (element_id, file_id, sort_order)
SELECT element_id, file_id, sort_order FROM model_element_files
WHERE element_id IN (SELECT element_id FROM element_doc);

DELETE FROM model_element_files WHERE element_id IN (SELECT element_id FROM element_doc);

PRAGMA user_version = 3000004;
COMMIT;
