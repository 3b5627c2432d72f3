-- Migration: 3000002 → 3000003
-- The five full-text tables are rebuilt with the unicode61 tokenizer (diacritics
-- removed) and prefix indexes of 2 to 10 characters, their triggers replaced,
-- and every index rebuilt from its source table.
BEGIN IMMEDIATE;

DROP TABLE IF EXISTS search_elements;
DROP TABLE IF EXISTS search_element_text;
DROP TABLE IF EXISTS search_element_doc;
DROP TABLE IF EXISTS search_element_model;
DROP TABLE IF EXISTS search_blocks;

CREATE VIRTUAL TABLE search_elements USING fts5(
    label,
    description,
    content='elements',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

DROP TRIGGER IF EXISTS trg_elements_ai;
DROP TRIGGER IF EXISTS trg_elements_ad;
DROP TRIGGER IF EXISTS trg_elements_au;

CREATE TRIGGER trg_elements_ai AFTER INSERT ON elements BEGIN
    INSERT INTO search_elements(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

CREATE TRIGGER trg_elements_ad AFTER DELETE ON elements BEGIN
    INSERT INTO search_elements(search_elements, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
END;

CREATE TRIGGER trg_elements_au AFTER UPDATE OF label, description ON elements BEGIN
    INSERT INTO search_elements(search_elements, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
    INSERT INTO search_elements(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

CREATE VIRTUAL TABLE search_element_text USING fts5(
    text,
    original_text,
    content='element_text',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

DROP TRIGGER IF EXISTS trg_element_text_ai;
DROP TRIGGER IF EXISTS trg_element_text_ad;
DROP TRIGGER IF EXISTS trg_element_text_au;

CREATE TRIGGER trg_element_text_ai AFTER INSERT ON element_text BEGIN
    INSERT INTO search_element_text(rowid, text, original_text)
    VALUES (new.rowid, new.text, new.original_text);
END;

CREATE TRIGGER trg_element_text_ad AFTER DELETE ON element_text BEGIN
    INSERT INTO search_element_text(search_element_text, rowid, text, original_text)
    VALUES ('delete', old.rowid, old.text, old.original_text);
END;

CREATE TRIGGER trg_element_text_au AFTER UPDATE OF text, original_text ON element_text BEGIN
    INSERT INTO search_element_text(search_element_text, rowid, text, original_text)
    VALUES ('delete', old.rowid, old.text, old.original_text);
    INSERT INTO search_element_text(rowid, text, original_text)
    VALUES (new.rowid, new.text, new.original_text);
END;

CREATE VIRTUAL TABLE search_element_doc USING fts5(
    text,
    content='element_doc',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

DROP TRIGGER IF EXISTS trg_element_doc_ai;
DROP TRIGGER IF EXISTS trg_element_doc_ad;
DROP TRIGGER IF EXISTS trg_element_doc_au;

CREATE TRIGGER trg_element_doc_ai AFTER INSERT ON element_doc BEGIN
    INSERT INTO search_element_doc(rowid, text) VALUES (new.rowid, new.text);
END;

CREATE TRIGGER trg_element_doc_ad AFTER DELETE ON element_doc BEGIN
    INSERT INTO search_element_doc(search_element_doc, rowid, text)
    VALUES ('delete', old.rowid, old.text);
END;

CREATE TRIGGER trg_element_doc_au AFTER UPDATE OF text ON element_doc BEGIN
    INSERT INTO search_element_doc(search_element_doc, rowid, text)
    VALUES ('delete', old.rowid, old.text);
    INSERT INTO search_element_doc(rowid, text) VALUES (new.rowid, new.text);
END;

CREATE VIRTUAL TABLE search_element_model USING fts5(
    code,
    content='element_model',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

DROP TRIGGER IF EXISTS trg_element_model_ai;
DROP TRIGGER IF EXISTS trg_element_model_ad;
DROP TRIGGER IF EXISTS trg_element_model_au;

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

CREATE VIRTUAL TABLE search_blocks USING fts5(
    label,
    description,
    content='blocks',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8 9 10'
);

DROP TRIGGER IF EXISTS trg_blocks_ai;
DROP TRIGGER IF EXISTS trg_blocks_ad;
DROP TRIGGER IF EXISTS trg_blocks_au;

CREATE TRIGGER trg_blocks_ai AFTER INSERT ON blocks BEGIN
    INSERT INTO search_blocks(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

CREATE TRIGGER trg_blocks_ad AFTER DELETE ON blocks BEGIN
    INSERT INTO search_blocks(search_blocks, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
END;

CREATE TRIGGER trg_blocks_au AFTER UPDATE OF label, description ON blocks BEGIN
    INSERT INTO search_blocks(search_blocks, rowid, label, description)
    VALUES ('delete', old.rowid, old.label, old.description);
    INSERT INTO search_blocks(rowid, label, description)
    VALUES (new.rowid, new.label, new.description);
END;

INSERT INTO search_elements(search_elements) VALUES ('rebuild');
INSERT INTO search_element_text(search_element_text) VALUES ('rebuild');
INSERT INTO search_element_doc(search_element_doc) VALUES ('rebuild');
INSERT INTO search_element_model(search_element_model) VALUES ('rebuild');
INSERT INTO search_blocks(search_blocks) VALUES ('rebuild');

PRAGMA user_version = 3000003;
COMMIT;
