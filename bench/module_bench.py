"""Benchmark of the document functions of jexpy_native against the standard JSON library.

For generated documents of 1k, 10k and 100k elements (tests/support/documents.py), times in
one run:
- parse_jex of the written .jex file against json.loads(gzip.decompress(...)) of the same
  tree stored as gzip-compressed JSON (level 6);
- serialize_jex of the tree against json.dumps of it followed by gzip (level 6, the level
  the document writer uses).
The JSON side works on the tree that parse_jex returns, with every bytes value (thumbnails)
written as base64 text and tuples as lists; external-file bytes and version payloads are not
in that tree (parse_jex leaves them in the file), so they are in neither JSON text nor JSON
timing. serialize_jex writes the generated document, which does carry those bytes.

Every operation runs once on the 1k document as a warm-up before anything is timed. Each
timed run is the call followed by gc.collect(0), with the collector on as users run it. Times
are the best of several runs (fewer for the large documents). Peak memory is measured in a
separate, untimed run of each operation: "py" is the peak of Python allocations over the
call (tracemalloc), "rss" the rise of the process's peak resident set over its size before
the call (Linux: the peak is reset through /proc/self/clear_refs; elsewhere ru_maxrss,
which only ever grows, so later rows may show 0). Free heap pages are handed back to the
system (malloc_trim) before each measured call, so that the rise counts what the call
itself needs.

A second table streams one external-file revision of --stream-mib MiB (default 256, random
bytes in 8 MiB chunks, added to a plain document with sqlite3) to a path with
stream_external_file_revision_to_path, against `cp` of a file of the same bytes followed by
`sync` of the copy (the stream's output is flushed before it replaces its target).

Run with `make bench`, or: PYTHONPATH=build/release/python /usr/bin/python3 bench/module_bench.py
Options: --sizes 1000,10000 to choose the sizes, --stream-mib M (0: no stream row), --seed N.
"""

import argparse
import base64
import ctypes
import gc
import gzip
import json
import os
import pathlib
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time
import tracemalloc

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "packages" / "jexpy-native" / "tests" / "support"))

import documents  # noqa: E402
import jexpy_native as j  # noqa: E402


def jsonable(value):
    if isinstance(value, dict):
        return {k: jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    return value


def best_time(fn, repeat):
    # The call plus one young-generation collection right after it: parse_jex pauses the
    # collector while it builds its tree, which defers that pass to the caller, so it is
    # counted here (for both sides alike; the collector stays on as users run it).
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        fn()
        gc.collect(0)
        best = min(best, time.perf_counter() - start)
    return best


def _status_kib(field):
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


try:
    _malloc_trim = ctypes.CDLL("libc.so.6").malloc_trim
except (OSError, AttributeError):
    _malloc_trim = None


def _settle():
    """Frees what can be freed and hands free heap pages back to the system, so that the
    resident set before a call holds live data only."""
    gc.collect()
    if _malloc_trim is not None:
        _malloc_trim(0)


def peak_memory(fn):
    """(Python peak bytes, resident-set rise in bytes) of one call of fn."""
    _settle()
    tracemalloc.start()
    fn()
    _, py_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    _settle()
    before = _status_kib("VmRSS")
    if _reset_peak() and before is not None:
        fn()
        rise = (_status_kib("VmHWM") - before) * 1024
    else:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        fn()
        rise = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    return py_peak, max(rise, 0)


def mib(n):
    return f"{n / 2**20:.1f}"


def goal(ratio, most):
    """The ratio, marked when it is above its goal."""
    return f"{ratio:.2f}" + ("" if ratio <= most else " (above)")


def stream_row(tmp, mebibytes, base_document):
    """Times streaming a revision of `mebibytes` MiB out of a plain document against cp + sync."""
    plain = tmp / "stream-plain.jex"
    packed = tmp / "stream.jex"
    j.serialize_jex(base_document, str(packed))
    plain.write_bytes(gzip.decompress(packed.read_bytes()))
    db = sqlite3.connect(plain)
    db.execute("PRAGMA journal_mode = DELETE")
    db.execute("INSERT INTO external_files (id, active_revision_id, updated) VALUES ('big', 'big-r', 0)")
    db.execute("INSERT INTO external_file_revisions (id, file_id, size_bytes, mime_type, created) "
               "VALUES ('big-r', 'big', ?, 'application/octet-stream', 0)", (mebibytes << 20,))
    chunk = 8 << 20
    for i in range((mebibytes << 20) // chunk):
        db.execute("INSERT INTO external_file_revision_chunks VALUES ('big-r', ?, ?, ?, ?)",
                   (i, i * chunk, chunk, os.urandom(chunk)))
    db.commit()
    db.close()
    source = tmp / "stream-source.bin"
    out = tmp / "stream-out.bin"
    copy = tmp / "stream-copy.bin"
    j.stream_external_file_revision_to_path(str(plain), "big-r", str(source))  # warm-up

    def stream():
        j.stream_external_file_revision_to_path(str(plain), "big-r", str(out))

    def cp_sync():
        subprocess.run(["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", str(source), str(copy)],
                       check=True)

    cp_sync()
    t_stream, t_cp = best_time(stream, 3), best_time(cp_sync, 3)
    _, rss = peak_memory(stream)
    print()
    print("| stream revision MiB | stream s | cp+sync s | ratio (goal 1.10) | stream peak rss MiB |")
    print("|---|---|---|---|---|")
    print(f"| {mebibytes} | {t_stream:.3f} | {t_cp:.3f} | {goal(t_stream / t_cp, 1.1)} | {mib(rss)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--stream-mib", type=int, default=256)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    with tempfile.TemporaryDirectory(prefix="module-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        jex_path = str(tmp / "doc.jex")

        def operations(doc):
            j.serialize_jex(doc, jex_path)
            tree = jsonable(j.parse_jex(jex_path))
            text = json.dumps(tree)
            packed = gzip.compress(text.encode(), compresslevel=6)
            return {
                "parse_jex": lambda: j.parse_jex(jex_path),
                "gunzip+loads": lambda: json.loads(gzip.decompress(packed)),
                "serialize_jex": lambda: j.serialize_jex(doc, jex_path),
                "dumps+gzip": lambda: gzip.compress(json.dumps(tree).encode(), compresslevel=6),
            }, len(text)

        print("warming up: every operation once on a 1000-element document ...", flush=True)
        for op in operations(documents.make_document(args.seed, elements=1000))[0].values():
            op()

        rows = []
        for n in sizes:
            t0 = time.perf_counter()
            doc = documents.make_document(args.seed, elements=n)
            print(f"{n} elements: generated in {time.perf_counter() - t0:.1f} s", flush=True)
            ops, json_len = operations(doc)
            jex_len = os.path.getsize(jex_path)
            repeat = 5 if n <= 10000 else 2
            times = {name: best_time(op, repeat) for name, op in ops.items()}
            peaks = {name: peak_memory(op) for name, op in ops.items()}
            rows.append((n, jex_len, json_len, times, peaks))
            del doc, ops
            gc.collect()

    print()
    print("Times: best of 5 runs (2 for 100k elements), after a warm-up of every operation.")
    print("JSON: the tree parse_jex returns, bytes as base64; payloads (file bytes, version")
    print("data) stay out of it. gzip level 6. Peak memory: py = tracemalloc peak of Python")
    print("allocations, rss = rise of peak resident set during the call (MiB).")
    print()
    header = ("| elements | .jex KiB | JSON KiB | parse_jex s | gunzip+loads s | parse ratio (goal 0.50) "
              "| serialize_jex s | dumps+gzip s | serialize ratio (goal 0.80) | parse peak py/rss MiB "
              "| gunzip+loads peak py/rss MiB | serialize peak py/rss MiB | dumps+gzip peak py/rss MiB |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for n, jex_len, json_len, t, p in rows:
        def pk(name):
            return f"{mib(p[name][0])} / {mib(p[name][1])}"
        print(f"| {n} | {jex_len // 1024} | {json_len // 1024} "
              f"| {t['parse_jex']:.3f} | {t['gunzip+loads']:.3f} "
              f"| {goal(t['parse_jex'] / t['gunzip+loads'], 0.5)} "
              f"| {t['serialize_jex']:.3f} | {t['dumps+gzip']:.3f} "
              f"| {goal(t['serialize_jex'] / t['dumps+gzip'], 0.8)} "
              f"| {pk('parse_jex')} | {pk('gunzip+loads')} | {pk('serialize_jex')} "
              f"| {pk('dumps+gzip')} |")
    print()
    print("ratio = jexpy_native time / json time (below 1: the module is faster)")
    if args.stream_mib > 0:
        with tempfile.TemporaryDirectory(prefix="module-bench-stream-") as tmp:
            stream_row(pathlib.Path(tmp), args.stream_mib,
                       documents.make_document(args.seed, elements=1000))


if __name__ == "__main__":
    main()
