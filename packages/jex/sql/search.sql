-- Full-text search over the drawing, kept in step by triggers.
--
-- Six external-content FTS5 tables; each stores only the index and reads its
-- text from the source table's row with the same rowid:
--   search_elements            elements (label, description)
--   search_element_text        element_text (text, original_text)
--   search_element_doc         element_doc (text)
--   search_element_model       element_model (code)
--   search_blocks              blocks (label, description)
--   search_external_file_text  external_file_text_index (extracted_text)
-- Depends on the tables of jex.sql; apply after jex.sql and
-- version_control.sql. Words are folded to lower case without diacritics and
-- prefixes of 2 to 10 characters are indexed, so prefix queries are cheap.
--
-- Example:
--   SELECT rowid, rank FROM search_elements WHERE search_elements MATCH 'motor';
--   SELECT rowid FROM search_element_text WHERE search_element_text MATCH 'pum*';
--
-- Insert triggers add the new row, delete triggers issue the FTS5 'delete'
-- command with the old values, and update triggers fire only when an indexed
-- column is named in the UPDATE.

-- elements -------------------------------------------------------------------

CREATE VIRTUAL TABLE IF NOT EXISTS search_elements USING fts5(
    label,
    description,
    content='elements',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_elements_ai AFTER INSERT ON elements BEGIN
    INSERT INTO search_elements(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

CREATE TRIGGER IF NOT EXISTS trg_elements_ad AFTER DELETE ON elements BEGIN
    INSERT INTO search_elements(search_elements, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
END;

CREATE TRIGGER IF NOT EXISTS trg_elements_au AFTER UPDATE OF label, description ON elements BEGIN
    INSERT INTO search_elements(search_elements, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
    INSERT INTO search_elements(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

-- element_text ---------------------------------------------------------------

CREATE VIRTUAL TABLE IF NOT EXISTS search_element_text USING fts5(
    text,
    original_text,
    content='element_text',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_element_text_ai AFTER INSERT ON element_text BEGIN
    INSERT INTO search_element_text(rowid, text, original_text)
    VALUES (new.rowid, new.text, new.original_text);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_text_ad AFTER DELETE ON element_text BEGIN
    INSERT INTO search_element_text(search_element_text, rowid, text, original_text)
    VALUES ('delete', old.rowid, old.text, old.original_text);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_text_au AFTER UPDATE OF text, original_text ON element_text BEGIN
    INSERT INTO search_element_text(search_element_text, rowid, text, original_text)
    VALUES ('delete', old.rowid, old.text, old.original_text);
    INSERT INTO search_element_text(rowid, text, original_text)
    VALUES (new.rowid, new.text, new.original_text);
END;

-- element_doc ----------------------------------------------------------------

CREATE VIRTUAL TABLE IF NOT EXISTS search_element_doc USING fts5(
    text,
    content='element_doc',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_element_doc_ai AFTER INSERT ON element_doc BEGIN
    INSERT INTO search_element_doc(rowid, text) VALUES (new.rowid, new.text);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_doc_ad AFTER DELETE ON element_doc BEGIN
    INSERT INTO search_element_doc(search_element_doc, rowid, text)
    VALUES ('delete', old.rowid, old.text);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_doc_au AFTER UPDATE OF text ON element_doc BEGIN
    INSERT INTO search_element_doc(search_element_doc, rowid, text)
    VALUES ('delete', old.rowid, old.text);
    INSERT INTO search_element_doc(rowid, text) VALUES (new.rowid, new.text);
END;

-- element_model --------------------------------------------------------------

CREATE VIRTUAL TABLE IF NOT EXISTS search_element_model USING fts5(
    code,
    content='element_model',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_element_model_ai AFTER INSERT ON element_model BEGIN
    INSERT INTO search_element_model(rowid, code) VALUES (new.rowid, new.code);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_model_ad AFTER DELETE ON element_model BEGIN
    INSERT INTO search_element_model(search_element_model, rowid, code)
    VALUES ('delete', old.rowid, old.code);
END;

CREATE TRIGGER IF NOT EXISTS trg_element_model_au AFTER UPDATE OF code ON element_model BEGIN
    INSERT INTO search_element_model(search_element_model, rowid, code)
    VALUES ('delete', old.rowid, old.code);
    INSERT INTO search_element_model(rowid, code) VALUES (new.rowid, new.code);
END;

-- blocks ---------------------------------------------------------------------

CREATE VIRTUAL TABLE IF NOT EXISTS search_blocks USING fts5(
    label,
    description,
    content='blocks',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_blocks_ai AFTER INSERT ON blocks BEGIN
    INSERT INTO search_blocks(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

-- external file text ---------------------------------------------------------

-- Text extracted from one external-file revision (PDF and the like). file_id
-- and revision_id name external_files / external_file_revisions without a
-- foreign key.
CREATE TABLE IF NOT EXISTS external_file_text_index (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id         TEXT    NOT NULL,
    revision_id     TEXT    NOT NULL,
    mime_type       TEXT    NOT NULL,
    extracted_text  TEXT    NOT NULL DEFAULT '',
    has_ocr         INTEGER NOT NULL DEFAULT 0,
    updated         INTEGER NOT NULL,
    UNIQUE (file_id, revision_id)
);

CREATE INDEX IF NOT EXISTS idx_external_file_text_index_file_id
    ON external_file_text_index(file_id);
CREATE INDEX IF NOT EXISTS idx_external_file_text_index_revision_id
    ON external_file_text_index(revision_id);

CREATE VIRTUAL TABLE IF NOT EXISTS search_external_file_text USING fts5(
    extracted_text,
    content='external_file_text_index',
    content_rowid='id',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

CREATE TRIGGER IF NOT EXISTS trg_external_file_text_index_ai
AFTER INSERT ON external_file_text_index BEGIN
    INSERT INTO search_external_file_text(rowid, extracted_text)
    VALUES (new.id, new.extracted_text);
END;

CREATE TRIGGER IF NOT EXISTS trg_external_file_text_index_ad
AFTER DELETE ON external_file_text_index BEGIN
    INSERT INTO search_external_file_text(search_external_file_text, rowid, extracted_text)
    VALUES ('delete', old.id, old.extracted_text);
END;

CREATE TRIGGER IF NOT EXISTS trg_external_file_text_index_au
AFTER UPDATE OF extracted_text ON external_file_text_index BEGIN
    INSERT INTO search_external_file_text(search_external_file_text, rowid, extracted_text)
    VALUES ('delete', old.id, old.extracted_text);
    INSERT INTO search_external_file_text(rowid, extracted_text)
    VALUES (new.id, new.extracted_text);
END;

-- blocks (remaining triggers) ------------------------------------------------

CREATE TRIGGER IF NOT EXISTS trg_blocks_ad AFTER DELETE ON blocks BEGIN
    INSERT INTO search_blocks(search_blocks, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
END;

CREATE TRIGGER IF NOT EXISTS trg_blocks_au AFTER UPDATE OF label, description ON blocks BEGIN
    INSERT INTO search_blocks(search_blocks, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
    INSERT INTO search_blocks(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

-- Fill the indexes from rows that already exist.
INSERT INTO search_elements(search_elements) VALUES ('rebuild');
INSERT INTO search_element_text(search_element_text) VALUES ('rebuild');
INSERT INTO search_element_doc(search_element_doc) VALUES ('rebuild');
INSERT INTO search_element_model(search_element_model) VALUES ('rebuild');
INSERT INTO search_blocks(search_blocks) VALUES ('rebuild');
INSERT INTO search_external_file_text(search_external_file_text) VALUES ('rebuild');
