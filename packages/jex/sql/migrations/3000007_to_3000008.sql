-- Migration: 3000007 -> 3000008
-- Revision bytes are stored as ordered chunks of 8388608 bytes in
-- external_file_revision_chunks; an empty payload becomes one empty chunk.
-- jex_blob_chunks(payload, size) is the library's table function that yields a
-- payload's chunks (chunk_index, offset_bytes, size_bytes, data), reading each
-- payload once.
BEGIN IMMEDIATE;
PRAGMA defer_foreign_keys = ON;

CREATE TABLE external_file_revision_chunks (
    revision_id   TEXT    NOT NULL REFERENCES external_file_revisions(id) ON DELETE CASCADE,
    chunk_index   INTEGER NOT NULL CHECK (chunk_index >= 0),
    offset_bytes  INTEGER NOT NULL CHECK (offset_bytes >= 0),
    size_bytes    INTEGER NOT NULL CHECK (size_bytes >= 0),
    data          BLOB    NOT NULL,
    PRIMARY KEY (revision_id, chunk_index)
) WITHOUT ROWID;

CREATE INDEX idx_external_file_revision_chunks_revision_offset
    ON external_file_revision_chunks(revision_id, offset_bytes);

INSERT INTO external_file_revision_chunks
    (revision_id, chunk_index, offset_bytes, size_bytes, data)
SELECT d.revision_id, c.chunk_index, c.offset_bytes, c.size_bytes, c.data
FROM external_file_revision_data AS d, jex_blob_chunks(d.data, 8388608) AS c;

UPDATE external_file_revisions
SET size_bytes = (SELECT length(d.data) FROM external_file_revision_data AS d
                  WHERE d.revision_id = external_file_revisions.id)
WHERE id IN (SELECT revision_id FROM external_file_revision_data);

DROP TABLE external_file_revision_data;

PRAGMA user_version = 3000008;
COMMIT;
