"""Issue records that automation may close or dismiss but never delete."""

import gzip
import os
import sqlite3
import tempfile

from sandbox_compat import remove_tree

_URL_SAFE = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/")
ISSUE_TABLES = ("issues", "jex_issues", "issue_messages", "jex_issue_messages")
_LOST_TEXT = "Issue deletion is not available to automation. Close or dismiss the Issue instead."


def _quote(name):
    return '"' + str(name).replace('"', '""') + '"'


def issue_ids(connection):
    """(table, id) of every live row of the issue tables the database has."""
    protected = set()
    existing = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    for table in ISSUE_TABLES:
        if table not in existing:
            continue
        columns = [row[1] for row in connection.execute(f"PRAGMA table_info({_quote(table)})")]
        marker = "deleted_at" if "deleted_at" in columns else ("deletedAt" if "deletedAt" in columns else None)
        sql = f"SELECT id FROM {_quote(table)}"
        if marker:
            sql += f" WHERE {_quote(marker)} IS NULL"
        protected.update((table, row[0]) for row in connection.execute(sql))
    return protected


def _file_url_path(path):
    if os.name == "nt":
        import urllib.request

        return urllib.request.pathname2url(path)
    # urllib.parse.quote(path) with its default safe "/", without loading urllib.
    return "".join(chr(b) if b in _URL_SAFE else f"%{b:02X}" for b in path.encode("utf-8"))


def connect_read_only(path):
    """A read-only, immutable connection: the user's drawing gets no journal or lock files
    beside it."""
    uri = "file:" + _file_url_path(os.path.abspath(path)) + "?mode=ro&immutable=1"
    return sqlite3.connect(uri, uri=True)


def issue_ids_of_file(path):
    connection = connect_read_only(path)
    try:
        return issue_ids(connection)
    finally:
        connection.close()


def assert_issues_preserved(before, updated_bytes):
    """Refuse an updated document that lost a live issue or message of `before`."""
    if not before:
        return
    data = bytes(updated_bytes)
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    folder = tempfile.mkdtemp(prefix="plotvane-issues-")
    try:
        # A file, not an in-memory image: stored databases may carry WAL header flags.
        snapshot = os.path.join(folder, "snapshot.sqlite")
        with open(snapshot, "wb") as handle:
            handle.write(data)
        after = issue_ids_of_file(snapshot)
    finally:
        remove_tree(folder)
    if not set(before) <= after:
        raise PermissionError(_LOST_TEXT)
