"""Older documents through the module: parse_jex upgrades a working copy of a document of an
earlier schema version and leaves the file itself alone; get_migrations lists the chain."""
import hashlib
import os
import sqlite3

import jexpy_native as j

CHAIN = [
    (3000000, 3000001), (3000001, 3000002), (3000002, 3000003), (3000003, 3000004),
    (3000004, 3000005), (3000005, 3000006), (3000006, 3000007), (3000007, 3000008),
    (3000008, 3000009), (3000009, 4000000), (4000000, 4000001), (4000001, 4000002),
]


def build_4000000(path):
    """A document in the 4000000 layout: the current tables with the scope columns that
    4000001 dropped and without the background-colour lock that 4000002 added."""
    con = sqlite3.connect(path)
    try:
        con.executescript(j.get_jex_schema_sql())
        con.executescript(j.get_version_control_schema_sql())
        con.executescript(j.get_search_schema_sql())
        con.executescript("""
            ALTER TABLE jex_global_state DROP COLUMN lock_background_color;
            ALTER TABLE jex_global_state ADD COLUMN main_scope TEXT NOT NULL DEFAULT 'mm';
            ALTER TABLE jex_global_state
                ADD COLUMN scope_exponent_threshold INTEGER NOT NULL DEFAULT 3;
            ALTER TABLE jex_local_state ADD COLUMN scope TEXT;
            ALTER TABLE jex_issue_anchors ADD COLUMN canvas_scope TEXT;
            ALTER TABLE elements ADD COLUMN scope TEXT;
            CREATE INDEX idx_elements_scope ON elements(scope);
            INSERT INTO jex_document VALUES ('document-1', '2', 'plotvane', 'jex', NULL);
            INSERT INTO jex_global_state (id, view_background_color) VALUES (1, '#fafafa');
            INSERT INTO elements (id, element_type, label, scope)
                VALUES ('rect-1', 'rectangle', 'Pump housing', 'mm');
            PRAGMA user_version = 4000000;
            PRAGMA journal_mode = DELETE;
        """)
    finally:
        con.close()


def file_state(path):
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return digest, os.stat(path).st_mtime_ns


def test_parse_jex_reads_an_older_document_and_leaves_the_file_alone(tmp_dir):
    path = tmp_dir / "old.jex"
    build_4000000(path)
    before = file_state(path)
    doc = j.parse_jex(str(path))
    assert isinstance(doc, dict)
    assert doc["id"] == "document-1"
    assert [(e["id"], e["type"], e["label"]) for e in doc["elements"]] == [
        ("rect-1", "rectangle", "Pump housing")]
    assert file_state(path) == before
    assert sorted(os.listdir(tmp_dir)) == ["old.jex"]
    with sqlite3.connect(path) as con:
        assert con.execute("PRAGMA user_version").fetchone() == (4000000,)


def test_get_migrations_lists_the_twelve_steps_in_order():
    migrations = j.get_migrations()
    assert [(a, b) for a, b, _ in migrations] == CHAIN
    assert migrations[-1][1] == j.get_schema_version_int()
    for source, target, script in migrations:
        assert script.startswith(f"-- Migration: {source}")
        assert f"PRAGMA user_version = {target};" in script
