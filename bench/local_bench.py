"""Benchmark of plotvane-cli on local drawings against the standard tools doing the same work
in the same run.

Documents: a generated drawing of --elements elements (default 100k) written by
jexpy.serialize_jex (packages/jexpy-native/tests/support/documents.py), its plain form
(gunzipped), and a large drawing: the plain form with one external file revision of
--revision-mib MiB of random bytes (default 256) added with sqlite3, plus its gzip form.

First, at each of --sizes (default 1k, 10k, 100k elements), the listing beside its peer,
sqlite3 -json of the listing's own SELECT on the plain drawing, in alternated pairs (--pairs,
default 3; each side the median of --repeat runs), with the median ratio, the goal and the
peak resident set of both:
- --json elements list of the plain drawing
- --json elements list of the gzip drawing, repeated (its expanded copy is kept between runs)

Then pairs on the --elements drawing, each reported as tool time / peer time (best of
--repeat runs) and, where asked, the peak resident set of both processes (wait4):
- run-sql --raw SELECT * ...       vs sqlite3 -json "SELECT * FROM elements" (plain drawing)
- cat > /dev/null                  vs the same sqlite3 -json query
- files extract of the revision    vs cp of a file of the same size
- drawing get of the large gzip    vs gzip -dc > /dev/null
- run-sql --mutate on it (expand, change, write back) vs gzip -6 of the plain bytes
- issues create on it              vs gzip -6 of the plain bytes
- diff of two --diff-elements (50k) drawings, 1 % of the elements moved, vs sqlite3 running
  the EXCEPT queries over both plain files attached

Every command runs once before timing (warm-up: page cache, fresh memory). Run with:
  PLOTVANE_CLI=build/release/cli/plotvane-cli PYTHONPATH=build/release/python \
    /usr/bin/python3 bench/local_bench.py [--elements N] [--revision-mib M] [--repeat R]
"""

import argparse
import gzip
import os
import pathlib
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TIME = "/usr/bin/time"
sys.path.insert(0, str(ROOT / "packages" / "jexpy-native" / "tests" / "support"))
sys.path.insert(0, str(ROOT / "packages" / "jexpy-native" / "python"))

try:
    import jexpy  # noqa: E402
    from documents import make_document  # noqa: E402
except ImportError as e:  # a build without the module: documents from the schema texts
    jexpy = None
    JEXPY_MISSING = str(e)


def run(argv, env=None):
    """Runs argv to its end (output discarded); returns (seconds, peak RSS in MiB).

    The peak comes from GNU time (%M), which forks the command from its own small process:
    a child started straight from this interpreter would inherit the interpreter's
    high-water mark."""
    err = tempfile.TemporaryFile()
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M", *argv], stdout=subprocess.DEVNULL, stderr=err,
                          env=env)
    elapsed = time.perf_counter() - start
    err.seek(0)
    text = err.read().decode(errors="replace").strip().splitlines()
    if proc.returncode != 0:
        raise SystemExit(f"{argv[:3]} failed ({proc.returncode}): {' / '.join(text)}")
    return elapsed, int(text[-1]) / 1024


def shell(cmd):
    return run(["/bin/sh", "-c", cmd])


def best(fn, repeat, prepare=None):
    fn() if prepare is None else (prepare(), fn())  # warm-up
    results = []
    for _ in range(repeat):
        if prepare:
            prepare()
        results.append(fn())
    return min(r[0] for r in results), max(r[1] for r in results)


def report(name, tool, peer, peer_name, rss=False):
    line = f"{name:<34} {tool[0]:8.3f}s  {peer_name:<26} {peer[0]:8.3f}s  ratio {tool[0] / peer[0]:6.2f}"
    if rss:
        line += f"  peak RSS {tool[1]:7.1f} MiB vs {peer[1]:7.1f} MiB"
    print(line, flush=True)


# The listing's own statement, as the peer runs it.
LISTING_SELECT = (
    "SELECT e.id, e.element_type, e.label, e.x, e.y, e.width, e.height, e.layer_id, "
    "e.frame_id, e.is_visible, e.locked, m.model_type, m.code FROM elements e LEFT JOIN "
    "element_model m ON e.id = m.element_id WHERE e.is_deleted = 0 ORDER BY e.z_index ASC")


def median_run(argv, repeat, env=None):
    times, peaks = zip(*(run(argv, env=env) for _ in range(repeat)))
    return statistics.median(times), max(peaks)


def paired(tool, peer, pairs, repeat, env):
    """Alternated pairs after a warm-up of both: (median ratio, ratios, tool peak, peer peak)."""
    run(tool, env=env)
    run(peer)
    ratios, tool_peak, peer_peak = [], 0.0, 0.0
    for _ in range(pairs):
        t = median_run(tool, repeat, env)
        p = median_run(peer, repeat)
        ratios.append(t[0] / p[0])
        tool_peak, peer_peak = max(tool_peak, t[1]), max(peer_peak, p[1])
    return statistics.median(ratios), ratios, tool_peak, peer_peak


def listing_table(tmp, cli, sqlite, sizes, pairs, repeat, seed, env):
    print(f"elements list beside sqlite3 -json of its SELECT on the plain drawing: {pairs} "
          f"alternated pairs, each side the median of {repeat} runs; load "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
    print("| row | elements | ratio (pairs) | goal | peak RSS MiB tool / peer |")
    print("|---|---|---|---|---|")
    for n in sizes:
        folder = tmp / f"listing-{n}"
        folder.mkdir()
        gz, plain = make_drawings(folder, n, seed)
        peer = [sqlite, "-json", str(plain), LISTING_SELECT]
        for name, target in (("--json elements list, plain", plain),
                             ("--json elements list, gzip, repeated", gz)):
            ratio, ratios, tool_peak, peer_peak = paired(
                [cli, "--json", "elements", "list", str(target)], peer, pairs, repeat, env)
            print(f"| {name} | {n} | {ratio:.2f} ({' '.join(f'{x:.2f}' for x in ratios)}) "
                  f"| <= 1.00{'' if ratio <= 1.0 else ' (above)'} | {tool_peak:.1f} / {peer_peak:.1f} |",
                  flush=True)
    print(flush=True)


def schema_drawing(path, elements, seed):
    """The library's schema texts and `elements` generated rows, for builds without jexpy."""
    import random
    rnd = random.Random(seed)
    db = sqlite3.connect(path)
    for name in ("jex.sql", "version_control.sql", "search.sql"):
        db.executescript((ROOT / "packages" / "jex" / "sql" / name).read_text())
    db.execute("PRAGMA journal_mode = DELETE")
    db.execute("INSERT INTO jex_document VALUES ('bench', '4.0.2', 'plotvane', 'drawing', NULL)")
    kinds = ["rectangle", "ellipse", "text", "line", "model"]
    db.executemany(
        "INSERT INTO elements (id, element_type, label, description, x, y, width, height, z_index) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        ((f"el-{i:08d}", rnd.choice(kinds), f"Element {i}", "generated", rnd.uniform(-1e4, 1e4),
          rnd.uniform(-1e4, 1e4), rnd.uniform(1, 500), rnd.uniform(1, 500), float(i))
         for i in range(elements)))
    db.commit()
    db.close()


def make_drawings(tmp, elements, seed):
    gz = tmp / "doc.jex"
    plain = tmp / "doc-plain.jex"
    if jexpy is not None:
        jexpy.serialize_jex(make_document(seed, elements=elements), str(gz))
        plain.write_bytes(gzip.decompress(gz.read_bytes()))
    else:
        schema_drawing(plain, elements, seed)
        gz.write_bytes(gzip.compress(plain.read_bytes(), compresslevel=6, mtime=0))
    return gz, plain


def add_revision(plain, mib):
    db = sqlite3.connect(plain)
    db.execute("PRAGMA journal_mode = DELETE")
    db.execute("INSERT INTO external_files (id, active_revision_id, updated) VALUES ('big', 'big-r', 0)")
    db.execute("INSERT INTO external_file_revisions (id, file_id, size_bytes, mime_type, created) "
               "VALUES ('big-r', 'big', ?, 'application/octet-stream', 0)", (mib << 20,))
    chunk = 1 << 20
    for i in range(mib):
        db.execute("INSERT INTO external_file_revision_chunks VALUES ('big-r', ?, ?, ?, ?)",
                   (i, i * chunk, chunk, os.urandom(chunk)))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--elements", type=int, default=100_000)
    parser.add_argument("--diff-elements", type=int, default=50_000)
    parser.add_argument("--revision-mib", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    cli = os.environ.get("PLOTVANE_CLI") or str(ROOT / "build" / "release" / "cli" / "plotvane-cli")
    sqlite = shutil.which("sqlite3")
    cli = os.path.abspath(cli)
    r = args.repeat

    with tempfile.TemporaryDirectory(prefix="local-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        env = dict(os.environ, TMPDIR=str(tmp))
        if jexpy is None:
            print(f"documents from the schema texts (jexpy not importable: {JEXPY_MISSING})", flush=True)
        listing_table(tmp, cli, sqlite, [int(x) for x in args.sizes.split(",") if x], args.pairs, r,
                      args.seed, env)
        print(f"warm-up: each command runs once before timing; best of {r} runs", flush=True)
        gz, plain = make_drawings(tmp, args.elements, args.seed)
        print(f"drawing: {args.elements} elements, gzip {gz.stat().st_size / 2**20:.1f} MiB, "
              f"plain {plain.stat().st_size / 2**20:.1f} MiB", flush=True)
        query = "SELECT * FROM elements"

        peer = best(lambda: run([sqlite, "-json", str(plain), query]), r)
        report("run-sql --raw SELECT *", best(lambda: run([cli, "--raw", "run-sql", str(plain), query], env=env), r),
               peer, "sqlite3 -json")
        report("cat > /dev/null", best(lambda: run([cli, "cat", str(plain)], env=env), r), peer, "sqlite3 -json")

        big_plain = tmp / "big-plain.jex"
        shutil.copyfile(plain, big_plain)
        add_revision(big_plain, args.revision_mib)
        big_gz = tmp / "big.jex"
        shell(f"gzip -6 -c {big_plain} > {big_gz}")
        print(f"large drawing: revision {args.revision_mib} MiB, gzip {big_gz.stat().st_size / 2**20:.1f} MiB",
              flush=True)
        revision_copy = tmp / "revision.bin"
        subprocess.run([cli, "files", "extract", str(big_plain), "big", "--out", str(revision_copy)],
                       check=True, stdout=subprocess.DEVNULL, env=env)
        report("files extract (revision)",
               best(lambda: run([cli, "files", "extract", str(big_plain), "big", "--out", str(tmp / "out.bin")],
                                env=env), r),
               best(lambda: run([shutil.which("cp"), str(revision_copy), str(tmp / "cp.bin")]), r), "cp", rss=True)
        report("drawing get (large gzip)", best(lambda: run([cli, "drawing", "get", str(big_gz)], env=env), r),
               best(lambda: shell(f"gzip -dc {big_gz} > /dev/null"), r), "gzip -dc > /dev/null", rss=True)
        gzip6 = best(lambda: shell(f"gzip -6 -c {big_plain} > {tmp / 'peer.gz'}"), r)
        report("run-sql --mutate (large gzip)",
               best(lambda: run([cli, "run-sql", "--mutate", str(big_gz), "UPDATE elements SET x = x + 1 "
                                 "WHERE rowid = 1"], env=env), r),
               gzip6, "gzip -6", rss=True)
        report("issues create (large gzip)",
               best(lambda: run([cli, "issues", "create", str(big_gz), "--title", "Bench"], env=env), r),
               gzip6, "gzip -6", rss=True)

        (tmp / "a").mkdir()
        _, a = make_drawings(tmp / "a", args.diff_elements, args.seed)
        b = tmp / "b.jex"
        shutil.copyfile(a, b)
        db = sqlite3.connect(b)
        db.execute("UPDATE elements SET x = x + 1 WHERE rowid % 100 = 0")
        db.commit()
        db.close()
        except_sql = (
            f"ATTACH '{b}' AS b;"
            "SELECT id, label, x, y, width, height FROM main.elements WHERE is_deleted = 0 EXCEPT "
            "SELECT id, label, x, y, width, height FROM b.elements WHERE is_deleted = 0;"
            "SELECT id, label, x, y, width, height FROM b.elements WHERE is_deleted = 0 EXCEPT "
            "SELECT id, label, x, y, width, height FROM main.elements WHERE is_deleted = 0;"
            "SELECT id, statement, must FROM main.jex_charter_requirements EXCEPT "
            "SELECT id, statement, must FROM b.jex_charter_requirements;"
            "SELECT local_id, status, title FROM main.jex_issues WHERE deleted_at IS NULL EXCEPT "
            "SELECT local_id, status, title FROM b.jex_issues WHERE deleted_at IS NULL;")
        report(f"diff ({args.diff_elements} elements, 1 %)",
               best(lambda: run([cli, "diff", str(a), str(b)], env=env), r),
               best(lambda: run([sqlite, str(a), except_sql]), r), "sqlite3 EXCEPT queries")


if __name__ == "__main__":
    main()
