-- Migration: 3000001 → 3000002
-- Revision bytes move out of external_file_revisions into
-- external_file_revision_data. Foreign keys are off while the revision table is
-- rebuilt; the rebuilt table is made under a staging name and renamed last, so
-- that tables referring to external_file_revisions (the locators) keep
-- referring to it.
PRAGMA foreign_keys = OFF;
BEGIN IMMEDIATE;

CREATE TABLE _external_file_revision_data_v3000001 (
    revision_id  TEXT PRIMARY KEY,
    data         BLOB NOT NULL
) WITHOUT ROWID;

INSERT INTO _external_file_revision_data_v3000001 (revision_id, data)
SELECT id, data FROM external_file_revisions;

CREATE TABLE _ext_revisions_new_v3000001 (
    id              TEXT    PRIMARY KEY,
    file_id         TEXT    NOT NULL REFERENCES external_files(id) ON DELETE CASCADE,
    size_bytes      INTEGER NOT NULL DEFAULT 0,
    checksum        TEXT,
    source_name     TEXT,
    mime_type       TEXT    NOT NULL,
    message         TEXT,
    created         INTEGER NOT NULL,
    last_retrieved  INTEGER
) WITHOUT ROWID;

INSERT INTO _ext_revisions_new_v3000001
    (id, file_id, size_bytes, checksum, source_name, mime_type, message, created,
     last_retrieved)
SELECT id, file_id, size_bytes, checksum, source_name, mime_type, message, created,
       last_retrieved
FROM external_file_revisions;

DROP TABLE external_file_revisions;
ALTER TABLE _ext_revisions_new_v3000001 RENAME TO external_file_revisions;

DROP INDEX IF EXISTS idx_external_file_revisions_file;
CREATE INDEX idx_external_file_revisions_file ON external_file_revisions(file_id);

CREATE TABLE external_file_revision_data (
    revision_id  TEXT PRIMARY KEY REFERENCES external_file_revisions(id) ON DELETE CASCADE,
    data         BLOB NOT NULL
) WITHOUT ROWID;

INSERT INTO external_file_revision_data (revision_id, data)
SELECT revision_id, data FROM _external_file_revision_data_v3000001;

DROP TABLE _external_file_revision_data_v3000001;

PRAGMA user_version = 3000002;
COMMIT;
PRAGMA foreign_keys = ON;
