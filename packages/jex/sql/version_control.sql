-- Version control for drawing documents: the history lives in the same
-- database as the drawing.
--
-- Recovery model
--   A version is either a checkpoint or a delta and has a version number.
--   Versions form one timeline, for example:
--     C0, D1, D2, D3, C4, D5, D6, C7 (boundary)   chain 1, schema version 1
--     C8, D9, ...                                  chain 2, schema version 2
--   A checkpoint is a full snapshot at its version number: self-contained
--   and always recoverable alone. Its bytes are its ordered chunks in
--   checkpoint_data_chunks.
--   A delta is a lightweight patch relative to one base checkpoint.
--   Restoring version N:
--     1. N is a checkpoint: load its ordered chunks.
--     2. N is a delta: load its base checkpoint and apply the delta's
--        changeset (its ordered chunks in delta_changeset_chunks).
--     3. The result is the document at version N in that version's schema
--        version. A delta is valid only against the schema version it was
--        recorded with.
--
-- Schema versions and chains
--   A chain groups one contiguous run of versions that share one schema
--   version; a new chain begins after every schema migration. The chain
--   still being extended has no end version.
--
-- Migration boundaries
--   When the schema changes, a boundary checkpoint is created in both the
--   old and the new schema. The old-schema one (is_schema_boundary = 1) is
--   the last valid snapshot before the migration; its data_checksum lets its
--   bytes be verified. The new-schema one is linked from the migration row
--   through schema_migrations.boundary_checkpoint_id. After a migration, a
--   boundary checkpoint must be created in the new schema version before
--   more deltas are recorded.
--   Deltas never cross a schema boundary: a delta's schema_version and
--   chain_id equal those of its base checkpoint. No CHECK can express this
--   (it needs another row); readers check it.
--
-- Old versions across migrations
--   A checkpoint can always be loaded under its own schema version. To bring
--   old data forward, load the old checkpoint and run the forward chain of
--   migration_sql; reverse_migration_sql allows rolling back; and
--   migration_checksum lets a reader verify that a script is unchanged.
--
-- Times are integers in milliseconds since the Unix epoch; booleans are 0/1.
-- parent_id, root_checkpoint_id, boundary_checkpoint_id,
-- user_checkpoint_version_id and latest_version_id are plain text pointers
-- that the database does not check.

-- Schema migration log: how one schema version became the next.
CREATE TABLE schema_migrations (
    id                      INTEGER PRIMARY KEY AUTOINCREMENT,
    from_schema_version     INTEGER NOT NULL,
    to_schema_version       INTEGER NOT NULL,
    migration_name          TEXT    NOT NULL,
    migration_sql           TEXT,      -- forward statements (DDL and DML)
    reverse_migration_sql   TEXT,      -- NULL when irreversible
    migration_checksum      TEXT,      -- SHA-256 of migration_sql
    applied_at              INTEGER NOT NULL,
    boundary_checkpoint_id  TEXT,      -- boundary checkpoint in the new schema
    CHECK (to_schema_version > from_schema_version),
    UNIQUE (from_schema_version, to_schema_version)
);

CREATE INDEX idx_schema_migrations_to_version ON schema_migrations(to_schema_version);

-- Global version-control pointers and counters; a singleton row.
CREATE TABLE version_graph (
    id                          INTEGER PRIMARY KEY CHECK (id = 1),
    current_version             INTEGER NOT NULL DEFAULT 0,
    current_schema_version      INTEGER NOT NULL DEFAULT 1 CHECK (current_schema_version >= 1),
    user_checkpoint_version_id  TEXT,     -- the save point the user designated
    latest_version_id           TEXT,     -- most recent checkpoint or delta
    chain_count                 INTEGER NOT NULL DEFAULT 1 CHECK (chain_count >= 1),
    total_size                  INTEGER   -- bytes of all checkpoints and deltas
);

-- One row per chain: a contiguous run of versions of one schema version.
CREATE TABLE version_chains (
    id                  TEXT    PRIMARY KEY,
    schema_version      INTEGER NOT NULL CHECK (schema_version >= 1),
    start_version       INTEGER NOT NULL,
    end_version         INTEGER CHECK (end_version IS NULL OR end_version >= start_version), -- NULL = active chain
    migration_id        INTEGER REFERENCES schema_migrations(id),
    root_checkpoint_id  TEXT,
    UNIQUE (schema_version, start_version)
) WITHOUT ROWID;

CREATE INDEX idx_version_chains_schema_version ON version_chains(schema_version, start_version);

-- Full-state snapshots; loading a checkpoint's ordered chunks rebuilds the
-- complete document at version_number.
CREATE TABLE checkpoints (
    id                  TEXT    PRIMARY KEY,
    parent_id           TEXT,                 -- previous checkpoint
    chain_id            TEXT    NOT NULL REFERENCES version_chains(id),
    version_number      INTEGER NOT NULL UNIQUE,
    schema_version      INTEGER NOT NULL CHECK (schema_version >= 1),
    timestamp           INTEGER NOT NULL,
    description         TEXT,
    is_manual_save      INTEGER NOT NULL DEFAULT 0,
    is_schema_boundary  INTEGER NOT NULL DEFAULT 0 CHECK (is_schema_boundary IN (0, 1)),
    user_id             TEXT,
    data_checksum       TEXT,                 -- SHA-256 of the snapshot bytes
    storage_key         TEXT,                 -- bytes kept outside the document
    size_bytes          INTEGER
) WITHOUT ROWID;

CREATE INDEX idx_checkpoints_parent ON checkpoints(parent_id);
CREATE INDEX idx_checkpoints_chain ON checkpoints(chain_id, version_number);
CREATE INDEX idx_checkpoints_schema_version ON checkpoints(schema_version, version_number);
CREATE INDEX idx_checkpoints_boundary ON checkpoints(is_schema_boundary) WHERE is_schema_boundary = 1;

-- Ordered chunks of each checkpoint's snapshot bytes.
CREATE TABLE checkpoint_data_chunks (
    checkpoint_id  TEXT    NOT NULL REFERENCES checkpoints(id) ON DELETE CASCADE,
    chunk_index    INTEGER NOT NULL CHECK (chunk_index >= 0),
    offset_bytes   INTEGER NOT NULL CHECK (offset_bytes >= 0),
    size_bytes     INTEGER NOT NULL CHECK (size_bytes >= 0),
    data           BLOB    NOT NULL,
    PRIMARY KEY (checkpoint_id, chunk_index)
) WITHOUT ROWID;

CREATE INDEX idx_checkpoint_data_chunks_checkpoint_offset
    ON checkpoint_data_chunks(checkpoint_id, offset_bytes);

-- Incremental patches against one base checkpoint, each valid only against
-- the schema version it was recorded with.
CREATE TABLE deltas (
    id                  TEXT    PRIMARY KEY,
    parent_id           TEXT,                 -- previous delta; NULL right after a checkpoint
    base_checkpoint_id  TEXT    NOT NULL REFERENCES checkpoints(id),
    chain_id            TEXT    NOT NULL REFERENCES version_chains(id),
    delta_sequence      INTEGER NOT NULL CHECK (delta_sequence >= 1),
    version_number      INTEGER NOT NULL UNIQUE,
    schema_version      INTEGER NOT NULL CHECK (schema_version >= 1),
    timestamp           INTEGER NOT NULL,
    description         TEXT,
    is_manual_save      INTEGER NOT NULL DEFAULT 0,
    user_id             TEXT,
    changeset_checksum  TEXT,                 -- SHA-256 of the uncompressed changeset
    size_bytes          INTEGER
) WITHOUT ROWID;

CREATE INDEX idx_deltas_parent ON deltas(parent_id);
CREATE INDEX idx_deltas_chain ON deltas(chain_id, version_number);
CREATE INDEX idx_deltas_schema_version ON deltas(schema_version, version_number);
CREATE INDEX idx_deltas_base_checkpoint ON deltas(base_checkpoint_id, delta_sequence);

-- Ordered chunks of each delta's changeset bytes.
CREATE TABLE delta_changeset_chunks (
    delta_id      TEXT    NOT NULL REFERENCES deltas(id) ON DELETE CASCADE,
    chunk_index   INTEGER NOT NULL CHECK (chunk_index >= 0),
    offset_bytes  INTEGER NOT NULL CHECK (offset_bytes >= 0),
    size_bytes    INTEGER NOT NULL CHECK (size_bytes >= 0),
    data          BLOB    NOT NULL,
    PRIMARY KEY (delta_id, chunk_index)
) WITHOUT ROWID;

CREATE INDEX idx_delta_changeset_chunks_delta_offset
    ON delta_changeset_chunks(delta_id, offset_bytes);

INSERT INTO version_graph (id, current_version, current_schema_version, chain_count)
VALUES (1, 0, 1, 1);
