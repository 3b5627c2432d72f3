"""Fixtures of the local-drawing command tests: drawings built from the library's schema
texts with a little SQL (plain, or gzip as the library writes them), each test in a fresh
folder that is also the tool's temporary folder."""

import gzip
import os
import sqlite3
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("PLOTVANE_CLI_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SCHEMA_DIR = SOURCE_DIR.parent / "packages" / "jex" / "sql"
STAND_IN_RENDERER = SOURCE_DIR / "tests" / "stand_ins" / "plotvane-render"

SAMPLE = """
INSERT INTO jex_document VALUES ('doc-1', '4.0.2', 'plotvane', 'drawing', NULL);
INSERT INTO jex_global_state (id, view_background_color) VALUES (1, '#ffffff');
INSERT INTO jex_charter (id, title, objective) VALUES (1, 'Plan', 'Build it');
INSERT INTO jex_charter_requirements (id, statement, must, sort_order) VALUES ('r1', 'Walls stand', 1, 0);
INSERT INTO stack_properties (id, label) VALUES ('L1', 'Layer');
INSERT INTO layers (id) VALUES ('L1');
INSERT INTO elements (id, element_type, label, x, y, width, height, layer_id, z_index)
  VALUES ('wall', 'rectangle', 'Wall', 10, 20, 100, 50, 'L1', 1),
         ('note', 'text', 'A note', 0, 0, 12.5, 3, NULL, 2);
INSERT INTO element_model (element_id, model_type, code) VALUES ('wall', 'PYTHON', 'print(1)');
INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)
  VALUES ('issue-1', 1, 'Crack', 'open', 'u', 1, 1);
INSERT INTO external_files VALUES ('f1', 'r1', 0, NULL);
INSERT INTO external_file_revisions (id, file_id, size_bytes, source_name, mime_type, created)
  VALUES ('r1', 'f1', 6, 'a.txt', 'text/plain', 0);
INSERT INTO external_file_revision_chunks VALUES ('r1', 0, 0, 3, X'616263'), ('r1', 1, 3, 3, X'646566');
"""


_EMPTY_DOCUMENT = []


def empty_document_bytes():
    """The schema alone, built once per test process."""
    if not _EMPTY_DOCUMENT:
        db = sqlite3.connect(":memory:")
        for name in ("jex.sql", "version_control.sql", "search.sql"):
            db.executescript((SCHEMA_DIR / name).read_text())
        _EMPTY_DOCUMENT.append(db.serialize())
        db.close()
    return _EMPTY_DOCUMENT[0]


def build_drawing(path, extra="", compressed=False):
    plain = Path(str(path) + ".plain") if compressed else Path(path)
    plain.write_bytes(empty_document_bytes())
    db = sqlite3.connect(plain)
    db.execute("PRAGMA journal_mode = DELETE")
    if extra:
        db.executescript(extra)
    db.commit()
    db.close()
    if compressed:
        Path(path).write_bytes(gzip.compress(plain.read_bytes(), compresslevel=6, mtime=0))
        plain.unlink()
    return Path(path)


@pytest.fixture
def work(tmp_path):
    (tmp_path / "tmp").mkdir()
    return tmp_path


@pytest.fixture
def env(work):
    return {"TMPDIR": str(work / "tmp")}


@pytest.fixture
def sample(work):
    return build_drawing(work / "plan.jex", SAMPLE)


@pytest.fixture
def sample_gz(work):
    return build_drawing(work / "plan-gz.jex", SAMPLE, compressed=True)
