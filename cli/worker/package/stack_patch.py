"""Fast path of a patch that only adds layers, groups and regions: rows are copied into
the base database in place, with the fills, strokes and hatch lines of new layers."""

import sqlite3

_STACK_KEYS = {"layers", "groups", "regions"}
_STACK_TABLES = ("stack_properties", "layers", "groups", "regions")
_OWNED = (("backgrounds", "background"), ("strokes", "stroke"))
# Every table this path writes. The library puts no trigger on any of them, so a trigger
# there is the drawing's own: such a base takes the full merge, which runs nothing it carries.
_WRITTEN = _STACK_TABLES + tuple(table for table, _ in _OWNED) + ("hatch_pattern_lines",)


def _quote(name):
    return '"' + str(name).replace('"', '""') + '"'


def _columns(connection, schema, table):
    return [row[1] for row in connection.execute(f"PRAGMA {schema}.table_info({_quote(table)})")]


def apply_stack_patch(base_path, patch_path, state):
    """Apply the patch in place when it only adds stack records; True when applied."""
    if not state or not set(state) <= _STACK_KEYS:
        return False
    connection = sqlite3.connect(base_path, isolation_level=None)
    try:
        marks = ", ".join("?" for _ in _WRITTEN)
        if connection.execute(f"SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' "
                              f"AND tbl_name IN ({marks}) LIMIT 1", _WRITTEN).fetchone():
            return False
        connection.execute("ATTACH DATABASE ? AS patch", (str(patch_path),))
        connection.execute("BEGIN")
        try:
            if connection.execute("SELECT 1 FROM main.layers JOIN patch.layers USING(id) LIMIT 1").fetchone():
                connection.execute("ROLLBACK")
                return False
            for table in _STACK_TABLES:
                columns = _columns(connection, "main", table)
                listed = ", ".join(_quote(c) for c in columns)
                updates = ", ".join(f"{_quote(c)} = excluded.{_quote(c)}" for c in columns if c != "id")
                action = f"DO UPDATE SET {updates}" if updates else "DO NOTHING"
                connection.execute(
                    f"INSERT INTO main.{_quote(table)} ({listed}) SELECT {listed} "
                    f"FROM patch.{_quote(table)} WHERE true ON CONFLICT(id) {action}")
            line_columns = [c for c in _columns(connection, "main", "hatch_pattern_lines") if c != "id"]
            for table, owner_type in _OWNED:
                columns = [c for c in _columns(connection, "main", table) if c != "id"]
                listed = ", ".join(_quote(c) for c in columns)
                rows = connection.execute(
                    f"SELECT id, {listed} FROM patch.{_quote(table)} WHERE owner_type = 'layer' "
                    f"AND owner_id IN (SELECT id FROM patch.layers) ORDER BY id").fetchall()
                marks = ", ".join("?" for _ in columns)
                for old_id, *values in rows:
                    cursor = connection.execute(
                        f"INSERT INTO main.{_quote(table)} ({listed}) VALUES ({marks})", values)
                    new_id = cursor.lastrowid
                    selected = ", ".join("?" if c == "owner_id" else _quote(c) for c in line_columns)
                    connection.execute(
                        f"INSERT INTO main.hatch_pattern_lines ({', '.join(_quote(c) for c in line_columns)}) "
                        f"SELECT {selected} FROM patch.hatch_pattern_lines "
                        f"WHERE owner_type = ? AND owner_id = ? ORDER BY id",
                        (new_id, owner_type, old_id))
            connection.execute("COMMIT")
            return True
        except BaseException:
            if connection.in_transaction:
                connection.execute("ROLLBACK")
            raise
    finally:
        connection.close()
