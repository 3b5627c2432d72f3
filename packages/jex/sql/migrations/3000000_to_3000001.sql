-- Migration: 3000000 → 3000001
-- The flat external-file table becomes logical files plus one revision per file
-- (id "<file id>_rev1"); the revision keeps the bytes in a last column `data`.
-- The new file table is built under a staging name and renamed last, so that
-- tables referring to external_files keep referring to it.
BEGIN IMMEDIATE;

CREATE TABLE _ext_files_new_v3000000 (
    id                  TEXT    PRIMARY KEY,
    active_revision_id  TEXT    NOT NULL,
    updated             INTEGER NOT NULL,
    version             INTEGER
) WITHOUT ROWID;

CREATE TABLE external_file_revisions (
    id              TEXT    PRIMARY KEY,
    file_id         TEXT    NOT NULL REFERENCES _ext_files_new_v3000000(id) ON DELETE CASCADE,
    size_bytes      INTEGER NOT NULL DEFAULT 0,
    checksum        TEXT,
    source_name     TEXT,
    mime_type       TEXT    NOT NULL,
    message         TEXT,
    created         INTEGER NOT NULL,
    last_retrieved  INTEGER,
    data            BLOB    NOT NULL
) WITHOUT ROWID;

INSERT INTO _ext_files_new_v3000000 (id, active_revision_id, updated, version)
SELECT id, id || '_rev1', created, version FROM external_files;

INSERT INTO external_file_revisions
    (id, file_id, size_bytes, checksum, source_name, mime_type, message, created,
     last_retrieved, data)
SELECT id || '_rev1', id, length(data), NULL, NULL, mime_type, NULL, created,
       last_retrieved, data
FROM external_files;

DROP TABLE external_files;
ALTER TABLE _ext_files_new_v3000000 RENAME TO external_files;

CREATE INDEX idx_external_files_active ON external_files(active_revision_id);
CREATE INDEX idx_external_file_revisions_file ON external_file_revisions(file_id);

PRAGMA user_version = 3000001;
COMMIT;
