"""`run-sql --mutate`'s verdict against what users see: the same batch applied by sqlite3 to
a copy of the drawing, then read with parse_jex. The batch is refused exactly when that copy
no longer reads (or a statement fails, or the batch does what the tool never lets a batch
do); an accepted batch leaves a drawing that reads as the copy reads, a refused one leaves
the file byte for byte."""

import os
import random
import re
import sqlite3

import pytest

from conftest import SCHEMA_TABLES, base_bytes, first_row, parsed, plain_bytes

FAILED = "Error: Local .jex file error: Failed to execute SQL mutate: {}\n"
UNREADABLE = "the changed drawing would no longer be readable ({}); nothing was changed"
NOT_AUTHORIZED = "not authorized"
ISSUE_TABLES = ("jex_issues", "jex_issue_messages")
PROTECTED_COLUMNS = ("id", "issue_id", "deleted_at")
# Values of every storage class a reader may trip over.
BREAKING = ["x'00ff'", "'zz'", "99999999999", "NULL", "'{}'", "-1", "'[1,2]'", "1e308",
            "CAST(x'c328' AS TEXT)", "''", "0.5", "'el-0000003'"]
HISTORY_TABLES = ("version_graph", "version_chains", "checkpoint", "delta", "schema_migrations")
# Seeds whose drawings together hold rows in every table.
SEEDS = (5, 3, 12)


def expected_verdict(path, statements, scratch):
    """What the tool must answer for `statements` on the drawing at `path`: the error it must
    report, or None with the tree the changed drawing reads as."""
    copy = scratch / "reference.sqlite"
    copy.write_bytes(plain_bytes(path))
    db = sqlite3.connect(copy, isolation_level=None)
    issues = lambda: {t: {r[0] for r in db.execute(f"SELECT id FROM main.{t}")} for t in ISSUE_TABLES}  # noqa: E731
    before = issues()
    try:
        for statement, refused in statements:
            if refused:
                return NOT_AUTHORIZED, None
            try:
                db.execute(statement)
            except sqlite3.Error as e:
                return str(e), None
        after = issues()
    finally:
        db.close()
    if any(not before[t] <= after[t] for t in ISSUE_TABLES):
        return NOT_AUTHORIZED, None
    verdict, read = parsed(copy)
    return (UNREADABLE.format(read), None) if verdict == "fails" else (None, read)


def assert_agrees(path, statements, mutate, scratch, verdict=None):
    error, tree = verdict or expected_verdict(path, statements, scratch)
    before = path.read_bytes()
    r = mutate(path, "; ".join(s for s, _ in statements))
    if error is None:
        assert (r.status, r.err_text) == (0, ""), statements
        assert parsed(path) == ("reads", tree), statements
    else:
        assert r.status == 1, statements
        refused_unread = FAILED.format(UNREADABLE).split("{}")[0]
        if any(t in s for s, _ in statements for t in HISTORY_TABLES) and error.startswith(UNREADABLE[:40]):
            # Reading repairs the version chains before it checks them, the check of a
            # changed drawing checks them as stored: both refuse, the first fault they name
            # may differ.
            assert r.err_text.startswith(refused_unread), statements
        else:
            assert r.err_text == FAILED.format(error), statements
        assert path.read_bytes() == before, statements


def columns_of(seed, table, scratch):
    db = sqlite3.connect(":memory:")
    db.deserialize(base_bytes(scratch, seed))
    has_rows = db.execute(f'SELECT EXISTS (SELECT 1 FROM "{table}")').fetchone()[0]
    columns = [r[1] for r in db.execute(f'PRAGMA table_info("{table}")')]
    where = first_row(db, table)
    db.close()
    return has_rows, columns, where


@pytest.mark.parametrize("table", SCHEMA_TABLES)
def test_a_broken_column_of_any_table_is_refused_exactly_when_the_drawing_no_longer_reads(
        table, make_drawing, mutate, work):
    for seed in SEEDS:
        has_rows, columns, where = columns_of(seed, table, work)
        if has_rows:
            break
    # Each column once, on one of the four sides (current or older version, with or without a
    # temp table of the same name), with one of the breaking values; all of them with the
    # variable set.
    full = bool(os.environ.get("PLOTVANE_MUTATE_GUARD_FULL"))
    sides = [(older, temp) for older in (False, True) for temp in (False, True)]
    at = SCHEMA_TABLES.index(table)
    for i, column in enumerate(columns):
        for older, temp in sides if full else [sides[(at + i) % 4]]:
            for value in BREAKING if full else [BREAKING[(at + 3 * i) % len(BREAKING)]]:
                path = make_drawing("d", older=older, seed=seed)
                statements = [(f'CREATE TEMP TABLE "{table}" AS SELECT * FROM main."{table}"', False)] if temp else []
                statements.append((f'UPDATE main."{table}" SET "{column}" = {value} WHERE {where}',
                                   table in ISSUE_TABLES and column in PROTECTED_COLUMNS))
                assert_agrees(path, statements, mutate, work)


# ---- Seeded batches -------------------------------------------------------------------------

def unique_keys(db, table):
    """The column lists of every unique key of `table` (its primary key included)."""
    keys = []
    for index in db.execute(f'PRAGMA index_list("{table}")'):
        if index[2]:
            keys.append([r[2] for r in db.execute(f'PRAGMA index_info("{index[1]}")')])
    return keys


class Batches:
    """Generated batches of hostile statements on a drawing: temp shadows of its tables,
    broken columns, conflict resolution and upserts on every unique key, deletes, indexes,
    with the external files and their locators drawn often."""

    def __init__(self, rng, db):
        self.rng, self.db = rng, db
        self.tables = [t for t in SCHEMA_TABLES
                       if db.execute(f'SELECT EXISTS (SELECT 1 FROM "{t}")').fetchone()[0]]
        self.files = [t for t in self.tables if t.startswith("external_file")]

    def table(self):
        return self.rng.choice(self.files if self.rng.random() < 0.3 else self.tables)

    def columns(self, table):
        return [r[1] for r in self.db.execute(f'PRAGMA table_info("{table}")')]

    def statement(self):
        r, t = self.rng, self.table()
        where = first_row(self.db, t)
        kind = r.randrange(8)
        if kind == 0:
            how = r.choice([f'TABLE "{t}" AS SELECT * FROM main."{t}"', f'VIEW "{t}" AS SELECT * FROM main."{t}" WHERE 0'])
            return f"CREATE TEMP {how}", False
        if kind == 1:
            return (f"UPDATE main.elements SET label = 'relabelled {r.randrange(1000)}' "
                    f"WHERE id = 'el-{r.randrange(1, 40):07d}'"), False
        if kind == 2:
            return f"CREATE INDEX main.made_{r.randrange(1000)} ON \"{t}\"(rowid)", True
        if kind == 3 and t not in ISSUE_TABLES:
            return f'DELETE FROM main."{t}" WHERE {where}', False
        keys = unique_keys(self.db, t)
        if kind in (4, 5) and keys:
            key = ", ".join(f'"{c}"' for c in r.choice(keys))
            protected = t in ISSUE_TABLES and any(c.strip('"') in PROTECTED_COLUMNS for c in key.split(", "))
            return (f'UPDATE OR REPLACE main."{t}" SET ({key}) = (SELECT {key} FROM main."{t}" '
                    f'LIMIT 1 OFFSET {r.randrange(1, 4)}) WHERE {where}'), protected
        if kind == 6 and t not in ISSUE_TABLES:
            column = f'"{r.choice(self.columns(t))}"'
            tail = r.choice(["", f" ON CONFLICT DO UPDATE SET {column} = excluded.{column}", " ON CONFLICT DO NOTHING"])
            verb = "INSERT OR REPLACE" if not tail and r.random() < 0.5 else "INSERT"
            return f'{verb} INTO main."{t}" SELECT * FROM main."{t}" WHERE {where}{tail}', False
        column = r.choice(self.columns(t))
        value = r.choice(BREAKING) if r.random() < 0.6 else f'(SELECT "{column}" FROM main."{t}" LIMIT 1 OFFSET 1)'
        return (f'UPDATE main."{t}" SET "{column}" = {value} WHERE {where}',
                t in ISSUE_TABLES and column in PROTECTED_COLUMNS)

    def batch(self):
        return [self.statement() for _ in range(self.rng.randrange(1, 4))]


def test_seeded_batches_get_the_verdict_of_applying_them_and_reading(make_drawing, mutate, work):
    rounds = int(os.environ.get("PLOTVANE_MUTATE_GUARD_ROUNDS", "60"))
    rng = random.Random(61)
    for _ in range(rounds):
        seed, older = rng.choice(SEEDS), rng.random() < 0.3
        extra = rng.choice(["", "CREATE INDEX theirs ON elements(label); CREATE VIEW seen AS SELECT 1"])
        path = make_drawing("d", rng.choice(["plain", "gzip"]), older=older, seed=seed, sql=extra)
        db = sqlite3.connect(":memory:")
        db.deserialize(plain_bytes(path))
        statements = Batches(rng, db).batch()
        db.close()
        assert_agrees(path, statements, mutate, work)


# ---- Expressions in the drawing's tables ------------------------------------------------------

# Column definitions for ALTER TABLE ... ADD COLUMN: the library's own expressions (any of its
# tables may carry them), others (none may), and look-alikes that carry none.
EXPRESSION_COLUMNS = [
    "phase TEXT CHECK (phase IN ('intent', 'review', 'delivery', 'closed'))",
    "chunk_index INTEGER CHECK (chunk_index >= 0)",
    "is_schema_boundary INTEGER NOT NULL DEFAULT 0 CHECK (is_schema_boundary IN (0, 1))",
    "zz INTEGER GENERATED ALWAYS AS (length(json('{bad'))) VIRTUAL",
    "zz INTEGER AS (length(hex(zeroblob(1000))))",
    "zz TEXT CHECK (zz IS NULL OR zz IN ('intent', 'review'))",
    "zz TEXT DEFAULT (CAST(1 AS TEXT))",
    "zz INTEGER CONSTRAINT named CHECK (zz IS NULL)",
    "zz TEXT DEFAULT 'CHECK (length(zeroblob(9)))'",
    "zz TEXT DEFAULT -1",
]
SQL_TOKEN = re.compile(r"'[^']*'|>=|\w+|\S")
# What SQLite reads as the space between two tokens.
GAPS = ["\t", "\n", "\r\n", "\f", "  ", "/**/", "/* ( */", "/*\n*/", "--x\n", "-- CHECK (\n", " /* AS ( */ "]
QUOTES = ['"{}"', "[{}]", "`{}`"]


class Spelling:
    """Another spelling of an ALTER TABLE main.t ADD COLUMN statement: comments and white space
    between its tokens, keywords and functions in any case, the table's and the new column's
    name quoted; with `inside`, the column's name inside its expressions quoted too."""

    def __init__(self, rng, inside):
        self.rng, self.inside = rng, inside

    def quoted(self, name):
        return self.rng.choice(QUOTES).format(name) if self.rng.random() < 0.6 else name

    def of(self, statement):
        r = self.rng
        tokens = SQL_TOKEN.findall(statement)
        table_at, column_at = 4, tokens.index("COLUMN") + 1
        column = tokens[column_at]
        out = [r.choice(["", "/* c */ ", "\n-- CHECK (1)\n"])]  # a leading "-" would be an option
        for at, token in enumerate(tokens):
            if at in (table_at, column_at) or (token == column and self.inside):
                out.append(self.quoted(token))
            elif token != column and re.fullmatch(r"[A-Za-z_]\w*", token):
                out.append("".join(c.upper() if r.random() < 0.5 else c.lower() for c in token))
            else:
                out.append(token)
            out.append(r.choice(GAPS) if r.random() < 0.6 else " ")
        # SQLite keeps what follows a new column's definition in the table's text: a line
        # comment there would swallow the table's closing parenthesis.
        out[-1] = r.choice(["", "\t", "/* ) */"])
        return "".join(out)


def test_the_spelling_of_a_tables_expressions_changes_no_verdict(make_drawing, mutate, work):
    rounds = int(os.environ.get("PLOTVANE_MUTATE_GUARD_ROUNDS", "60")) // 2
    rng = random.Random(67)
    tables = [t for t in SCHEMA_TABLES if t not in ISSUE_TABLES]
    for _ in range(rounds):
        path = make_drawing("x", rng.choice(["plain", "gzip"]), older=rng.random() < 0.3)
        plain = f"ALTER TABLE main.{rng.choice(tables)} ADD COLUMN {rng.choice(EXPRESSION_COLUMNS)}"
        inside = rng.random() < 0.3
        spelt = Spelling(rng, inside).of(plain)
        verdict = expected_verdict(path, [(spelt, False)], work)
        if not inside:
            # Names quoted inside an expression make another expression; nothing else does.
            assert verdict == expected_verdict(path, [(plain, False)], work), (plain, spelt)
        assert_agrees(path, [(spelt, False)], mutate, work, verdict)
