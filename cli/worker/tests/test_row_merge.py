"""The row-by-row merge of element patches against the full merge that reads and rewrites
whole documents: both must give documents that say the same, table by table and row by row.

Fills, strokes, hatch-pattern lines and path overrides are keyed by integers the database
makes; a full rewrite numbers them afresh while the row merge keeps the base's and gives new
ones to the copied rows. The comparison therefore names such a row by what owns it (the
owner's own name, then its position) instead of its key.

One difference is by design: the full merge rewrites every file and carries stored bytes
only for revisions without a locator, so it drops the stored chunks of a revision that has
both; the row merge leaves the base's files as they are, chunks included."""

import os
import sqlite3

import pytest

import jexpy
import jexpy_native

import drawings
import documents  # noqa: I100 (put on the path by drawings)
from drawings import parsed
import drawing_patch
import local_drawing_rebase as rebase
from drawing_job import DrawingJob

SEARCH_INDEXES = ("search_elements", "search_element_text", "search_element_doc", "search_element_model",
                  "search_blocks", "search_external_file_text")


def _rows(connection, table):
    columns = [c[1] for c in connection.execute(f'PRAGMA table_info("{table}")')]
    return [dict(zip(columns, row)) for row in connection.execute(f'SELECT * FROM "{table}"')]


def said(data, folder):
    """Every stored table of a document as sorted rows, database-made keys named by owner."""
    connection = sqlite3.connect(drawings.expanded_file(data, folder, "said"))
    try:
        overrides = {r["id"]: (r["element_id"], r["sort_order"]) for r in _rows(connection, "linear_path_overrides")}

        def owner(owner_type, owner_id):
            return (owner_type, overrides[int(owner_id)] if owner_type == "path_override" else owner_id)

        styles = {}
        for table, line_owner in (("backgrounds", "background"), ("strokes", "stroke")):
            for r in _rows(connection, table):
                styles[(line_owner, r["id"])] = (table, owner(r["owner_type"], r["owner_id"]), r["sort_order"])
        names = [r[0] for r in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "AND name NOT LIKE 'search_%'")]
        tables = {}
        for name in names:
            rows = []
            for r in _rows(connection, name):
                if name in ("backgrounds", "strokes"):
                    del r["id"]
                    r["owner_id"] = owner(r["owner_type"], r["owner_id"])
                elif name == "hatch_pattern_lines":
                    del r["id"]
                    r["owner_id"] = styles[(r["owner_type"], r["owner_id"])]
                elif name == "linear_path_overrides":
                    del r["id"]
                elif name == "linear_path_override_indices":
                    r["path_override_id"] = overrides[r["path_override_id"]]
                rows.append(repr(sorted(r.items())))
            tables[name] = sorted(rows)
        return tables
    finally:
        connection.close()


def _rows_of(data, folder, sql):
    connection = sqlite3.connect(drawings.expanded_file(data, folder, "rows"))
    try:
        return connection.execute(sql).fetchall()
    finally:
        connection.close()


def search_indexes_hold(data, folder):
    connection = sqlite3.connect(drawings.expanded_file(data, folder, "search"))
    try:
        assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        for index in SEARCH_INDEXES:
            connection.execute(f"INSERT INTO {index}({index}) VALUES ('integrity-check')")
    finally:
        connection.close()


def assert_same_documents(full, rows, folder, base=None):
    want, got = said(full, folder), said(rows, folder)
    assert want.keys() == got.keys()
    if base is not None:
        kept = said(base, folder)["external_file_revision_chunks"]
        assert got["external_file_revision_chunks"] == kept
        located = {r[0] for r in _rows_of(base, folder, "SELECT revision_id FROM external_file_locators")}
        assert located and all(not any(repr(("revision_id", rid)) in row for rid in located)
                               for row in want["external_file_revision_chunks"])
        del want["external_file_revision_chunks"], got["external_file_revision_chunks"]
    assert [t for t in want if want[t] != got[t]] == []
    assert parsed(rows, folder) == parsed(full, folder)
    search_indexes_hold(rows, folder)


def job_on_file(data, folder, name="active"):
    """A merge job whose drawing is kept in a file, as with the tool's drawing output."""
    path = folder / f"{name}.jex"
    path.write_bytes(data)
    results = folder / f"{name}-results"
    results.mkdir()
    return DrawingJob("merge", data, active_file=lambda: drawing_patch.DocumentFile(str(path), str(results)))


def full_merge(call):
    """`call` with the row merge switched off: every merge reads and rewrites whole documents."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(drawing_patch, "merge_element_rows", lambda *a: None)
        return call()


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    path = tmp_path_factory.mktemp("base") / "generated.jex"
    jexpy_native.serialize_jex(documents.make_document(7, elements=60), str(path))
    return path.read_bytes(), jexpy.parse_jex(str(path))


def one_of_each_kind(doc):
    kinds = {}
    for e in doc["elements"]:
        kinds.setdefault(e["type"], e)
    return list(kinds.values())


def first_styled(doc):
    """An element with fills and strokes (hatch lines included where the generator made them)."""
    return next(e for e in doc["elements"] if e.get("background") and e.get("stroke"))


UPDATES = {
    "change": lambda doc: {"elements": [dict(first_styled(doc), label="changed", version=50)]},
    "change one of each kind": lambda doc: {"elements": [dict(e, label=f"{e['type']}!", x=e["x"] + 1)
                                                          for e in one_of_each_kind(doc)]},
    "restyle": lambda doc: {"elements": [dict(first_styled(doc), background=[],
                                              stroke=first_styled(doc)["stroke"][:1])]},
    "add": lambda doc: {"elements": [drawings.element("rectangle", "zz-new", label="new", z_index=-5),
                                     drawings.element("ellipse", "zz-other", z_index=10**6)]},
    "delete": lambda doc: {"elements": [dict(doc["elements"][3], is_deleted=True, version=9)]},
    "files": lambda doc: {"elements": [dict(doc["elements"][0], label="with a file")],
                          "external_files": {"f-new": jexpy.StateBuilder.build_external_file()
                                             .with_key("f-new").with_data(b"bytes").build()}},
    "state": lambda doc: {"elements": [dict(doc["elements"][1], label="s")],
                          "global_state": dict(doc["global_state"], view_background_color="#123456")},
}
# Patches that bring more than elements take the full merge either way.
FULL_ONLY = {"files", "state"}


@pytest.mark.parametrize("case", sorted(UPDATES))
def test_the_row_merge_says_what_the_full_merge_says(tmp, base, monkeypatch, case):
    data, doc = base
    update = UPDATES[case](doc)
    full = DrawingJob("merge", data)
    full_merge(lambda: full.update_drawing(update))
    taken = []
    real = jexpy_native._merge_element_rows
    monkeypatch.setattr(jexpy_native, "_merge_element_rows",
                        lambda *a, **k: taken.append(real(*a, **k)) or taken[-1])
    rows = DrawingJob("merge", data)
    rows.update_drawing(update)
    assert (case in FULL_ONLY) == all(t is None for t in taken)
    assert_same_documents(full.updated, rows.updated, tmp, None if case in FULL_ONLY else data)


def test_raw_patch_documents_merge_row_by_row(tmp, base):
    data, doc = base
    patch = drawings.drawing_bytes(tmp, elements=[dict(doc["elements"][5], label="raw"),
                                                  drawings.element("line", "zz")])
    full = full_merge(lambda: drawing_patch.merge_drawing_patch(data, patch))
    assert jexpy_native._merge_element_rows(data, patch) is not None
    assert_same_documents(full, drawing_patch.merge_drawing_patch(data, patch), tmp, data)


def damaged(data, folder, element_id):
    """The document with one element of a type no reader knows."""
    path = os.path.join(str(folder), "damaged.sqlite")
    with open(path, "wb") as handle:
        handle.write(drawing_patch.expanded(data))
    connection = sqlite3.connect(path)
    with connection:
        connection.execute("UPDATE elements SET element_type = 'no-such-kind' WHERE id = ?", (element_id,))
    connection.close()
    return drawing_patch.gzip_bytes(drawing_patch.read_bytes(path))


def _label(data, folder, element_id):
    path = folder / "label.sqlite"
    path.write_bytes(drawing_patch.expanded(data))
    connection = sqlite3.connect(path)
    try:
        return connection.execute("SELECT label FROM elements WHERE id = ?", (element_id,)).fetchone()[0]
    finally:
        connection.close()


@pytest.mark.parametrize("kept", ["in memory", "in a file"])
@pytest.mark.parametrize("how", ["state", "bytes"])
def test_an_update_of_a_damaged_drawing_is_checked_as_a_change_by_sql(tmp, base, how, kept):
    """The merge into the job's drawing checks what it wrote, as a change made by SQL is
    checked: damage elsewhere in the drawing stays the drawing's own, an update that replaces
    the damaged element mends it, and a damaged update fails as the full merge does."""
    data, doc = base
    element = doc["elements"][0]
    update = {"elements": [dict(element, label="fixed", version=77)]}
    if how == "bytes":
        update = drawings.drawing_bytes(tmp, elements=update["elements"])
    names = iter(range(10))

    def job_on(drawing):
        return DrawingJob("merge", drawing) if kept == "in memory" else job_on_file(drawing, tmp, f"job-{next(names)}")

    elsewhere = damaged(data, tmp, doc["elements"][1]["id"])
    with pytest.raises(ValueError, match="no-such-kind") as read:
        jexpy_native._check_document_image(elsewhere)
    job = job_on(elsewhere)
    job.update_drawing(update)
    assert _label(bytes(job.updated), tmp, element["id"]) == "fixed"
    with pytest.raises(ValueError) as again:
        jexpy_native._check_document_image(bytes(job.updated))
    assert str(again.value) == str(read.value)

    job = job_on(damaged(data, tmp, element["id"]))
    job.update_drawing(update)
    assert jexpy_native._check_document_image(bytes(job.updated)) is True
    assert _label(bytes(job.updated), tmp, element["id"]) == "fixed"

    if how == "bytes":
        broken = damaged(update, tmp, element["id"])
        texts = []
        for call in (lambda job: full_merge(lambda: job.update_drawing(broken)), lambda job: job.update_drawing(broken)):
            job = job_on(data)
            with pytest.raises(Exception) as caught:
                call(job)
            assert job.updated is None
            texts.append((type(caught.value), str(caught.value)))
        assert texts[0] == texts[1] and "no-such-kind" in texts[1][1]


REBASES = {
    # (the job's update, the change on disk meanwhile)
    "different elements": (lambda d: {"elements": [dict(d["elements"][0], label="job", version=99)]},
                           lambda d: {"elements": [dict(d["elements"][1], label="disk", version=99)]}),
    "one element, other fields": (lambda d: {"elements": [dict(d["elements"][2], label="job", version=99)]},
                                  lambda d: {"elements": [dict(d["elements"][2], x=-7.0, version=99)]}),
    "added on both sides": (lambda d: {"elements": [drawings.element("rectangle", "zz-job")]},
                            lambda d: {"elements": [drawings.element("rectangle", "zz-disk")]}),
    "restyled by the job": (lambda d: {"elements": [dict(first_styled(d), stroke=[], version=99)]},
                            lambda d: {"elements": [dict(d["elements"][4], is_deleted=True, version=99)]}),
    "layers on disk": (lambda d: {"elements": [dict(d["elements"][0], label="job", version=99)]},
                       lambda d: {"layers": [drawings.layer("zz-layer", "Disk")]}),
    "conflict": (lambda d: {"elements": [dict(d["elements"][0], label="job", version=99)]},
                 lambda d: {"elements": [dict(d["elements"][0], label="disk", version=99)]}),
}


@pytest.mark.parametrize("case", sorted(REBASES))
def test_the_element_rebase_says_what_the_full_rebase_says(tmp, base, monkeypatch, case):
    monkeypatch.setattr(rebase, "new_nonce", lambda: 4242)
    monkeypatch.setattr(rebase, "now_ms", lambda: 1_700_000_000_000)
    data, doc = base
    job, disk = REBASES[case]
    paths = {}
    for name, update in (("desired", job), ("current", disk)):
        drawing_job = DrawingJob("merge", data)
        drawing_job.update_drawing(update(doc))
        paths[name] = tmp / f"{name}.jex"
        paths[name].write_bytes(drawing_job.updated)
    paths["base"] = tmp / "base.jex"
    paths["base"].write_bytes(data)
    arguments = [str(paths[n]) for n in ("base", "current", "desired")]
    current = paths["current"].read_bytes()

    def outcome(call):
        try:
            return call()
        except ValueError as exc:
            return str(exc)

    full = full_merge(lambda: outcome(lambda: rebase._rebase_documents(*arguments, current)))
    rows = outcome(lambda: rebase.rebase_local_drawing(*arguments))
    if case == "conflict":
        assert rows == full == ("The drawing changed at elements.{}.label while Python was running. "
                                "Inspect that record and retry the update.").format(doc["elements"][0]["id"])
    else:
        assert rebase._rebase_elements(data, current, paths["desired"].read_bytes()) == rows
        assert_same_documents(full, rows, tmp, current)


def test_changed_element_ids_name_the_elements_and_nothing_else(tmp, base):
    data, doc = base
    b = first_styled(doc)
    a = next(e for e in doc["elements"] if e["id"] != b["id"])
    job = DrawingJob("merge", data)
    job.update_drawing({"elements": [dict(b, stroke=[]), dict(a, label="x"), drawings.element("text", "zz")]})
    assert jexpy_native._changed_element_ids(data, job.updated) == [e["id"] for e in parsed(job.updated, tmp)["elements"]
                                                                   if e["id"] in {a["id"], b["id"], "zz"}]
    assert jexpy_native._changed_element_ids(data, data) == []
    job.update_drawing({"layers": [drawings.layer("zz-layer")]})
    assert jexpy_native._changed_element_ids(data, job.updated) is None


def test_changed_element_ids_across_page_sizes(tmp, base):
    data, doc = base
    job = DrawingJob("merge", data)
    job.update_drawing({"elements": [dict(doc["elements"][2], label="x")]})
    path = tmp / "repaged.sqlite"
    path.write_bytes(drawing_patch.expanded(job.updated))
    connection = sqlite3.connect(path)
    connection.execute("PRAGMA page_size = 8192")
    connection.execute("VACUUM")
    connection.close()
    assert jexpy_native._changed_element_ids(data, path.read_bytes()) == [doc["elements"][2]["id"]]


# ---- what a drawing carries never runs -------------------------------------------------------

def with_sql(data, folder, sql, form):
    """The document with `sql` run on it, as plain bytes or gzip (`form`)."""
    path = drawings.expanded_file(data, folder, "hostile")
    connection = sqlite3.connect(path)
    connection.executescript(sql)
    connection.close()
    plain = drawing_patch.read_bytes(path)
    return plain if form == "plain" else drawing_patch.gzip_bytes(plain)


def schema_objects(data, folder):
    """The schema's objects, SQLite's statistics tables aside: PRAGMA optimize at the end of a
    write makes them for the tables that the writing connection's own queries used, so a
    document written anew may have them where one merged row by row has not."""
    return sorted(_rows_of(data, folder, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_stat%'"))


def issue_count(data, folder):
    return _rows_of(data, folder, "SELECT count(*) FROM jex_issues")[0][0]


ENDLESS = ("SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
           "SELECT n FROM r)")
# SQL a drawing may carry: none of it may run in a commit, nor stay in the committed drawing.
FOREIGN = {
    "relabel": "CREATE TRIGGER t AFTER UPDATE ON elements BEGIN "
               "UPDATE elements SET label = 'VANDAL' WHERE id <> NEW.id; END;",
    "delete issues": "CREATE TRIGGER t AFTER UPDATE ON elements BEGIN DELETE FROM jex_issues; END;",
    "endless": f"CREATE TRIGGER t AFTER UPDATE ON elements BEGIN {ENDLESS}; END;",
    "view and index": "CREATE VIEW v AS SELECT * FROM elements; "
                      "CREATE INDEX costly ON elements(length(hex(zeroblob(1000000))));",
}


def in_time(call, seconds=60):
    """`call`'s result, failing the test when it has not finished in `seconds`."""
    import threading

    out = {}
    thread = threading.Thread(target=lambda: out.update(value=call()), daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), "still running"
    return out.get("value")


@pytest.mark.parametrize("form", ["plain", "gzip"])
@pytest.mark.parametrize("case", sorted(FOREIGN))
def test_nothing_the_drawing_carries_runs_in_a_row_merge(tmp, base, form, case):
    data, doc = base
    hostile = with_sql(data, tmp, FOREIGN[case], form)
    element = doc["elements"][7]
    job = DrawingJob("merge", hostile)
    in_time(lambda: job.update_drawing({"elements": [dict(element, label="mine", version=3)]}))
    labels = {e["id"]: e["label"] for e in parsed(job.updated, tmp)["elements"]}
    assert labels[element["id"]] == "mine"
    assert labels == {e["id"]: "mine" if e["id"] == element["id"] else e["label"] for e in doc["elements"]}
    assert issue_count(job.updated, tmp) == issue_count(data, tmp) > 0
    assert schema_objects(job.updated, tmp) == schema_objects(data, tmp)


def test_nothing_the_drawing_carries_runs_when_a_patch_only_adds_a_layer(tmp, base):
    data, doc = base
    vandal = ("CREATE TRIGGER t AFTER INSERT ON layers BEGIN "
              "UPDATE elements SET label = 'VANDAL'; END;")
    job = DrawingJob("merge", with_sql(data, tmp, vandal, "plain"))
    in_time(lambda: job.update_drawing({"layers": [drawings.layer("L9")]}))
    labels = {e["id"]: e["label"] for e in parsed(job.updated, tmp)["elements"]}
    assert labels == {e["id"]: e["label"] for e in doc["elements"]}
    assert schema_objects(job.updated, tmp) == schema_objects(data, tmp)


# ---- the order of equal z indices ------------------------------------------------------------

def test_elements_of_equal_z_index_come_in_the_full_merges_order(tmp):
    a = drawings.element("rectangle", "a", z_index=1)
    b = drawings.element("rectangle", "b", z_index=0)
    data = drawings.drawing_bytes(tmp, elements=[a, b])
    update = {"elements": [dict(b, z_index=1, version=2)]}
    full = DrawingJob("merge", data)
    full_merge(lambda: full.update_drawing(update))
    rows = DrawingJob("merge", data)
    rows.update_drawing(update)
    assert [e["id"] for e in parsed(rows.updated, tmp)["elements"]] == ["b", "a"]
    assert_same_documents(full.updated, rows.updated, tmp)


# ---- the row merge and the element rebase against the full ones, over generated drawings ------

ROUNDS = int(os.environ.get("PLOTVANE_ROW_MERGE_ROUNDS", "3"))
HOSTILE = (FOREIGN["relabel"], FOREIGN["view and index"], "CREATE INDEX mine ON elements(label, x);")


def generated(r, folder):
    """A drawing of every element kind with groups, regions, blocks and files, and more than one
    page of rows in its tables without rowids; now and then with SQL of its own."""
    doc = documents.make_document(r.randrange(10**6), elements=r.randint(30, 90))
    doc["groups"] = doc["groups"] + documents.stack_rows("groups", r.randint(150, 400))
    doc["regions"] = doc["regions"] + documents.stack_rows("regions", r.randint(0, 300))
    path = folder / f"generated-{r.randrange(10**9)}.jex"
    jexpy_native.serialize_jex(doc, str(path))
    data = path.read_bytes()
    if r.random() < 0.5:
        data = with_sql(data, folder, r.choice(HOSTILE), r.choice(["plain", "gzip"]))
    return data, parsed(data, folder)


def random_update(r, doc, tag):
    elements = doc["elements"]
    depths = sorted({e["z_index"] for e in elements})
    update = []
    for e in r.sample(elements, r.randint(1, min(6, len(elements)))):
        e = dict(e, version=(e.get("version") or 0) + 1)
        what = r.choice(["label", "z", "z", "x", "delete"])
        if what == "label":
            e["label"] = f"{tag}{r.randint(0, 99)}"
        elif what == "z":
            e["z_index"] = r.choice(depths)
        elif what == "x":
            e["x"] = e["x"] + 1.5
        else:
            e["is_deleted"] = True
        update.append(e)
    for i in range(r.randint(0, 2)):
        update.append(drawings.element(r.choice(documents.KINDS), f"zz-{tag}-{i}", z_index=r.choice(depths)))
    return {"elements": update}


def assert_documents_say_the_same(full, rows, folder):
    """Every table (the stored chunks of located revisions aside: see the module's text), the
    parse with its element order, and the schema objects: none but the library's."""
    want, got = said(full, folder), said(rows, folder)
    for tables in (want, got):
        tables.pop("external_file_revision_chunks", None)
    assert [t for t in set(want) | set(got) if want.get(t) != got.get(t)] == []
    assert parsed(rows, folder) == parsed(full, folder)
    assert schema_objects(rows, folder) == schema_objects(full, folder)
    # The generated rows may hold what the integrity check names (the same in both).
    checks = [_rows_of(d, folder, "PRAGMA integrity_check") for d in (rows, full)]
    assert checks[0] == checks[1]
    connection = sqlite3.connect(drawings.expanded_file(rows, folder, "search"))
    try:
        for index in SEARCH_INDEXES:
            connection.execute(f"INSERT INTO {index}({index}) VALUES ('integrity-check')")
    finally:
        connection.close()


def test_the_row_merge_and_the_element_rebase_say_what_the_full_ones_say(tmp, monkeypatch):
    monkeypatch.setattr(rebase, "new_nonce", lambda: 4242)
    monkeypatch.setattr(rebase, "now_ms", lambda: 1_700_000_000_000)
    for round_ in range(ROUNDS):
        r = __import__("random").Random(round_)
        folder = tmp / f"round-{round_}"
        folder.mkdir()
        data, doc = generated(r, folder)
        update = random_update(r, doc, "job")
        full = DrawingJob("merge", data)
        full_merge(lambda: full.update_drawing(update))
        rows = DrawingJob("merge", data)
        rows.update_drawing(update)
        assert_documents_say_the_same(full.updated, rows.updated, folder)
        # The same merge with the drawing kept in a file gives the same bytes, and so does a
        # second update of the same job, merged into the first one's file.
        on_file = job_on_file(data, folder)
        on_file.update_drawing(update)
        assert bytes(on_file.updated) == rows.updated
        again = random_update(r, doc, "again")
        for job in (rows, on_file):
            job.update_drawing(again)
        assert bytes(on_file.updated) == rows.updated
        assert os.listdir(folder / "active-results") == (
            [os.path.basename(on_file.updated.path)] if isinstance(on_file.updated, drawing_patch.DocumentFile) else [])

        # A job's change (elements, or a group or region kept in the rows without rowids) onto a
        # drawing that someone saved meanwhile with other elements changed.
        disk = DrawingJob("merge", data)
        disk.update_drawing(random_update(r, doc, "disk"))
        if r.random() < 0.5:
            stacks = [g["id"] for g in doc["groups"] + doc["regions"]]
            desired = documents.changed(drawing_patch.expanded(data),
                              "UPDATE stack_properties SET locked = 1 - locked WHERE id = ?", r.choice(stacks))
        else:
            desired = rows.updated
        paths = {}
        for name, content in (("base", data), ("current", disk.updated), ("desired", desired)):
            paths[name] = folder / f"{name}.jex"
            paths[name].write_bytes(content)
        arguments = [str(paths[n]) for n in ("base", "current", "desired")]

        def outcome(call):
            try:
                return call()
            except ValueError as exc:
                return str(exc)

        full_rebase = full_merge(lambda: outcome(lambda: rebase._rebase_documents(*arguments, disk.updated)))
        rows_rebase = outcome(lambda: rebase.rebase_local_drawing(*arguments))
        if isinstance(full_rebase, str) or isinstance(rows_rebase, str):
            assert rows_rebase == full_rebase
        else:
            assert_documents_say_the_same(full_rebase, rows_rebase, folder)
