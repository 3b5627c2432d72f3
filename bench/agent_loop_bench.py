#!/usr/bin/python3
"""The work people and agents repeat, each beside its peer in the same run, as one table.

    /usr/bin/python3 bench/agent_loop_bench.py [BUILD_DIR] [--pairs N] [--only WORD]

Every row runs the tool and its peer alternately N times (default 3) and reports the medians,
the ratio ours / peer and the peak resident memory of our side (wait4 for a process, VmHWM
for the desktop application, ru_maxrss of the child for in-process rows). Each command runs
once untimed first: the first touch of fresh memory and of the page cache is slow here.

Python runs of the command-line tool use a development profile, as the tool's tests do: a
venv made with --system-site-packages from Debian's Python that reaches jexpy through a .pth
file, named by python-runtime.json beside a copy of the tool (no managed setup, which needs
uv). Renders use the stand-in renderer of the tests. The desktop runs headless, as in its
tests. The cold-thumbnail row runs bench_cli_render_bench, which times the library call on
one and on two threads (no command line selects one thread).
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "apps" / "desktop" / "tests"))

ROWS = []


def run(argv, env=None, rss=False):
    """Runs argv to its end; returns (seconds, peak RSS in MiB or None). A failure stops the bench.

    A child's own peak starts at its parent's size on Linux (exec keeps the high-water mark of
    the forked memory), so the peak is taken under /usr/bin/time, a small parent, and only when
    asked: that run is not timed."""
    if rss:
        with tempfile.NamedTemporaryFile("r") as report:
            run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name, *argv], env=env)
            return None, int(report.read().split()[-1]) / 1024
    start = time.perf_counter()
    proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{[str(a) for a in argv[:4]]} failed ({proc.returncode}): {proc.stderr.decode()[-600:]}")
    return seconds, None


def pairs(ours, peer, n, before=None, warm=True):
    """Alternates ours() and peer() n times after one untimed round, which also takes the
    peaks; each side is called with rss=True|False and returns (seconds, peak MiB or None).
    `before` runs untimed ahead of every call of ours. Without `warm` there is no untimed
    round (for sides that measure inside a fresh process and report their own peak)."""
    peaks = [0.0, 0.0]
    for index, side in enumerate((ours, peer) if warm else ()):
        if before and side is ours:
            before()
        peaks[index] = side(rss=True)[1] or 0.0
    mine, theirs = [], []
    for _ in range(n):
        if before:
            before()
        seconds, rss = ours(rss=False)
        mine.append(seconds)
        peaks[0] = max(peaks[0], rss or 0.0)
        seconds, rss = peer(rss=False)
        theirs.append(seconds)
        peaks[1] = max(peaks[1], rss or 0.0)
    return statistics.median(mine), statistics.median(theirs), peaks[0], peaks[1]


def row(work, peer_name, goal, measured, note=""):
    ours, peer, peak, peer_peak = measured
    ROWS.append((work, ours, peer_name, peer, ours / peer, goal, peak, peer_peak, note))
    print(f"  {work}: {ours * 1000:.1f} ms vs {peer * 1000:.1f} ms = {ours / peer:.2f}x", flush=True)


def print_table():
    print()
    print("| work | ours ms | peer | peer ms | ratio | goal | peak RSS MiB ours / peer | note |")
    print("|---|---|---|---|---|---|---|---|")
    mib = lambda v: f"{v:.1f}" if v else "-"  # noqa: E731
    for work, ours, peer_name, peer, ratio, goal, peak, peer_peak, note in ROWS:
        print(f"| {work} | {ours * 1000:.1f} | {peer_name} | {peer * 1000:.1f} | {ratio:.2f}x | {goal} "
              f"| {mib(peak)} / {mib(peer_peak)} | {note} |")


class Tool:
    """The tool beside its development profile, in a private home."""

    def __init__(self, build, root):
        self.root = root
        for sub in ("home", "data", "config", "cache", "tmp", "bin"):
            (root / sub).mkdir()
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": str(root / "home"),
                    "XDG_DATA_HOME": str(root / "data"), "XDG_CONFIG_HOME": str(root / "config"),
                    "XDG_CACHE_HOME": str(root / "cache"), "TMPDIR": str(root / "tmp"),
                    "PLOTVANE_RENDERER_PATH": str(ROOT / "cli" / "tests" / "stand_ins" / "plotvane-render")}
        venv = root / "venv"
        run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
        self.python = str(venv / "bin" / "python")
        site = subprocess.run([self.python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              capture_output=True, text=True, check=True).stdout.strip()
        paths = [build / "python", ROOT / "packages" / "jexpy-native" / "python",
                 ROOT / "cli" / "worker" / "tests" / "stand_ins", ROOT / "cli" / "worker" / "tests" / "support",
                 ROOT / "packages" / "jexpy-native" / "tests" / "support"]
        pathlib.Path(site, "plotvane-bench.pth").write_text("".join(f"{p}\n" for p in paths))
        self.cli = str(root / "bin" / "plotvane-cli")
        shutil.copy2(build / "cli" / "plotvane-cli", self.cli)
        (root / "bin" / "python-runtime.json").write_text(
            json.dumps({"schemaVersion": 2, "pythonPath": self.python}))

    def __call__(self, *args):
        return lambda rss=False: run([self.cli, *map(str, args)], env=self.env, rss=rss)

    def py(self, code, *args):
        subprocess.run([self.python, "-c", code, *map(str, args)], check=True, env=self.env)


MAKE_DRAWINGS = """
import gzip, json, sys, drawings
n = int(sys.argv[2])
els = [drawings.element('rectangle', f'e{i}', label=f'E{i}', version=2) for i in range(n)]
drawings.write(sys.argv[1] + '.jex', elements=els)
open(sys.argv[1] + '-plain.jex', 'wb').write(gzip.decompress(open(sys.argv[1] + '.jex', 'rb').read()))
if n <= 10000:
    drawings.write(sys.argv[1] + '-other.jex', elements=[els[0], dict(els[1], label='theirs', version=3), *els[2:]])
    json.dump(dict(els[0], label='mine', version=3), open(sys.argv[1] + '-e0.json', 'w'))
"""


def cli_rows(tool, root, sqlite, n):
    d10, d100 = root / "d10k", root / "d100k"
    tool.py(MAKE_DRAWINGS, d10, 10_000)
    tool.py(MAKE_DRAWINGS, d100, 100_000)
    drawing, pristine = root / "work.jex", pathlib.Path(f"{d10}.jex")
    reset = lambda: shutil.copyfile(pristine, drawing)  # noqa: E731
    element = pathlib.Path(f"{d10}-e0.json").read_text()
    commit = f"import json\nupdate_drawing({{'elements': [json.loads(r'''{element}''')]}})\n"
    rebase = f"import shutil\nshutil.copyfile(r'{d10}-other.jex', r'{drawing}')\n" + commit
    roundtrip = ("import sys, jexpy_native as j\n"
                 "j.serialize_jex(j.parse_jex(sys.argv[1]), sys.argv[2])\n")
    in_process = lambda rss=False: run([tool.python, "-c", roundtrip, str(pristine), str(root / "rt.jex")], rss=rss)  # noqa: E731

    big, pristine100 = root / "work100k.jex", pathlib.Path(f"{d100}.jex")
    reset100 = lambda: shutil.copyfile(pristine100, big)  # noqa: E731
    for cores, pin in (("all cores", []), ("2 cores", two_cores())):
        def side(argv, env=tool.env):
            return lambda rss=False: run([*pin, *map(str, argv)], env=env, rss=rss)
        row(f"run-python 'pass', 10k, {cores}", "python3 -I -c pass", "<= 3x",
            pairs(side([tool.cli, "run-python", drawing, "pass"]), side(["/usr/bin/python3", "-I", "-c", "pass"], None),
                  n, reset), "development profile")
        row(f"run-python one-element commit, 10k, {cores}", "parse_jex + serialize_jex", "<= 0.25x",
            pairs(side([tool.cli, "run-python", drawing, commit]), side([tool.python, "-c", roundtrip, pristine, root / "rt.jex"]),
                  n, reset), "development profile")
        row(f"run-python one-element commit, 100k, {cores}", "parse_jex + serialize_jex", "<= 0.25x",
            pairs(side([tool.cli, "run-python", big, commit]), side([tool.python, "-c", roundtrip, pristine100, root / "rt.jex"]),
                  n, reset100), "development profile")
    row("the same with a rebase, 10k", "parse_jex + serialize_jex", "<= 0.6x",
        pairs(tool("run-python", drawing, rebase), in_process, n, reset), "development profile")
    row("--version", "sqlite3 --version", "<= 1.5x", pairs(tool("--version"), lambda rss=False: run([sqlite, "--version"], rss=rss), n))
    for size, base in (("10k", d10), ("100k", d100)):
        plain = f"{base}-plain.jex"
        row(f"--json elements list, {size}", "sqlite3 -json SELECT", "<= 1.0x, flat peak",
            pairs(tool("--json", "elements", "list", plain),
                  lambda rss=False: run([sqlite, "-json", plain, "SELECT * FROM elements"], rss=rss), n))
    plain10 = f"{d10}-plain.jex"
    drawing_sql = "SELECT * FROM jex_document; SELECT * FROM jex_global_state; SELECT count(*) FROM layers;"
    peer_get = lambda rss=False: run([sqlite, plain10, drawing_sql], rss=rss)  # noqa: E731
    row("drawing get of a gzip drawing, 10k", "sqlite3 on the plain file", "<= 3x",
        pairs(tool("drawing", "get", pristine), peer_get, n))
    row("drawing get of the plain drawing, 10k", "sqlite3 on the plain file", "<= 1.5x",
        pairs(tool("drawing", "get", plain10), peer_get, n))


MAKE_MODELS = """
import sys, drawings
code = 'emit_output("<svg xmlns=\\'http://www.w3.org/2000/svg\\'/>", kind="svg")'
els = [drawings.element('model', f'm{i}', code=code, file_ids=[], x=20.0 * i) for i in range(50)]
drawings.write(sys.argv[1], elements=els, validate_embedded_code=False)
"""


def render_rows(tool, root, build, n):
    drawing, out = root / "d50.jex", root / "out.png"
    tool.py(MAKE_MODELS, drawing)
    tool("render", drawing, "-o", out)()  # fills the cache
    record = dict(tool.env, PLOTVANE_STAND_IN_RECORD=str(root / "job.json"))
    run([tool.cli, "render", str(drawing), "-o", str(out)], env=record)
    job = json.loads((root / "job.json").read_text())
    assert len(job["modelThumbnails"]) == 50, "the render did not name 50 cached thumbnails"
    job["outputPath"] = str(root / "alone.png")
    (root / "alone.json").write_text(json.dumps(job))
    renderer = tool.env["PLOTVANE_RENDERER_PATH"]
    row("render, 50 models all cached", "the renderer alone", "<= 1.3x",
        pairs(tool("render", drawing, "-o", out), lambda rss=False: run([renderer, str(root / "alone.json")], env=tool.env, rss=rss), n),
        "stand-in renderer")
    bench = build / "cli" / "bench_cli_render_bench"
    if not bench.exists():
        print("  (no bench_cli_render_bench in this build: cold thumbnails skipped)")
        return
    text = subprocess.run([str(bench)], env=dict(os.environ, PLOTVANE_BENCH_ROUNDS=str(n)), capture_output=True,
                          text=True, check=True).stdout
    two = float(re.search(r"10 cold thumbnails, 2 threads\s+([\d.]+) ms", text).group(1)) / 1000
    one = float(re.search(r"10 cold thumbnails, 1 thread\s+([\d.]+) ms", text).group(1)) / 1000
    # Reported as two threads / one: the goal of >= 1.8x faster is a ratio <= 0.56.
    row("10 cold thumbnails, two threads", "one thread", "<= 0.56x (1.8x faster)", (two, one, 0.0, 0.0),
        "library call, stand-in renderer; no RSS")


def stream_row(tool, root, sqlite, n, mib):
    big = root / "big-plain.jex"
    shutil.copyfile(root / "d10k-plain.jex", big)
    import local_bench  # the revision layout its bench already writes
    local_bench.add_revision(big, mib)
    source, out, copy = root / "big.bin", root / "out.bin", root / "copy.bin"
    tool("files", "extract", big, "big", "--out", source)()
    shell = 'cp "$0" "$1" && sync "$1"'
    row(f"stream a {mib} MiB revision to a path", "cp + sync", "<= 1.1x, <= 32 MiB",
        pairs(tool("files", "extract", big, "big", "--out", out),
              lambda rss=False: run(["/bin/sh", "-c", shell, str(source), str(copy)], rss=rss), n))
    for path in (big, source, out, copy):
        path.unlink(missing_ok=True)


def vm_hwm_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def desktop_rows(build, root, n, mib):
    binary = build / "apps" / "desktop" / "Plotvane"
    if not binary.exists():
        print("  (no desktop application in this build: its rows skipped)")
        return
    os.environ["PLOTVANE_DESKTOP_BINARY"] = str(binary)
    from support.desktop import Desktop, Home

    from desktop_start_bench import start_until_accepting

    row("desktop start until the control socket accepts", "python3 -c pass", "<= 1.5x",
        pairs(lambda rss=False: start_until_accepting(str(binary), vm_hwm_mib), lambda rss=False: run(["/usr/bin/python3", "-c", "pass"], rss=rss), n), "headless")

    home = Home(str(root / "transfer"))
    desktop = Desktop(home)
    try:
        client = desktop.wait_ready()
        docs = root / "docs"
        docs.mkdir()
        client.request("pick", path=str(docs))
        plan, source, copy = docs / "plan.jex", docs / "source.bin", docs / "copy.bin"
        body = os.urandom(mib << 20)
        source.write_bytes(body)
        headers = [["x-plotvane-path", str(plan)], ["x-plotvane-drawing", "true"], ["x-plotvane-overwrite", "true"]]

        def save(rss=False):
            start = time.perf_counter()
            reply = client.invoke("fs_write_binary", headers=headers, body=body, timeout=120)
            seconds = time.perf_counter() - start
            assert reply["ok"] and reply["value"] == {"success": True}, reply
            return seconds, vm_hwm_mib(desktop.process.pid)

        # The answer's body is taken in 1 MiB blocks and dropped, as the peer's reader takes
        # cat's output: a 64 MiB buffer fresh for each answer costs the client (not the
        # application) more than the whole transfer.
        def read(rss=False):
            start = time.perf_counter()
            reply = client.invoke("fs_read_binary", {"filePath": str(plan)}, timeout=120,
                                  body_sink=lambda block: None)
            seconds = time.perf_counter() - start
            assert reply["ok"] and reply["bodyRead"] == len(body)
            return seconds, vm_hwm_mib(desktop.process.pid)

        def cat(rss=False):
            start = time.perf_counter()
            proc = subprocess.Popen(["cat", str(source)], stdout=subprocess.PIPE)
            while proc.stdout.read(1 << 20):
                pass
            proc.stdout.close()
            proc.wait()
            return time.perf_counter() - start, None

        shell = 'cp "$0" "$1" && sync "$1"'
        row(f"desktop save of a {mib} MiB drawing", "cp + sync", "<= 1.2x",
            pairs(save, lambda rss=False: run(["/bin/sh", "-c", shell, str(source), str(copy)], rss=rss), n), "peak: the application")
        row(f"desktop fs_read_binary of {mib} MiB", "cat to a pipe", "<= 2x", pairs(read, cat, n),
            "peak: the application; both bodies read in 1 MiB blocks")
    finally:
        desktop.stop()


# One quiet process per measurement: the input is loaded untimed, then one call is timed.
QUIET = """
import gc, gzip, json, sys, time
op, path = sys.argv[1], sys.argv[2]
if op in ("serialize", "dumps"):
    import jexpy_native as j
    tree = j.parse_jex(path)
    if op == "dumps":
        import base64
        def plain(v):
            if isinstance(v, dict):
                return {k: plain(x) for k, x in v.items()}
            if isinstance(v, (list, tuple)):
                return [plain(x) for x in v]
            return base64.b64encode(v).decode() if isinstance(v, bytes) else v
        tree = plain(tree)
elif op == "parse":
    import jexpy_native as j
else:
    packed = open(path + ".json.gz", "rb").read()
gc.collect()
start = time.perf_counter()
if op == "serialize":
    j.serialize_jex(tree, path + ".out.jex")
elif op == "dumps":
    gzip.compress(json.dumps(tree).encode(), 6)
elif op == "parse":
    j.parse_jex(path)
else:
    json.loads(gzip.decompress(packed))
seconds = time.perf_counter() - start
# The process's own high-water mark: ru_maxrss would start at the parent's size.
peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(seconds, peak / 1024)
"""


def module_rows(build, root, n, cores="all cores"):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        str(p) for p in (build / "python", ROOT / "packages" / "jexpy-native" / "python",
                         ROOT / "packages" / "jexpy-native" / "tests" / "support")))
    make = ("import sys, documents, jexpy_native as j\n"
            "j.serialize_jex(documents.make_document(1, elements=int(sys.argv[2])), sys.argv[1])\n")
    dump = ("import base64, gzip, json, sys, jexpy_native as j\n"
            "def plain(v):\n"
            "    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}\n"
            "    if isinstance(v, (list, tuple)): return [plain(x) for x in v]\n"
            "    return base64.b64encode(v).decode() if isinstance(v, bytes) else v\n"
            "open(sys.argv[1] + '.json.gz', 'wb').write(gzip.compress(json.dumps(plain(j.parse_jex(sys.argv[1]))).encode(), 6))\n")

    def quiet(op, path):
        proc = subprocess.run(["/usr/bin/python3", "-c", QUIET, op, path], env=env, capture_output=True, text=True)
        if proc.returncode != 0:
            raise SystemExit(f"{op} of {path} failed ({proc.returncode}): {proc.stderr[-600:]}")
        out = proc.stdout.split()
        return float(out[0]), float(out[1])

    for size, label in ((1000, "1k"), (10_000, "10k"), (100_000, "100k")):
        path = str(root / f"module-{label}.jex")
        if not os.path.exists(path + ".json.gz"):
            subprocess.run(["/usr/bin/python3", "-c", make, path, str(size)], env=env, check=True)
            subprocess.run(["/usr/bin/python3", "-c", dump, path], env=env, check=True)
        row(f"serialize_jex, {label}, {cores}", "gzip.compress(json.dumps(tree), 6)", "<= 0.8x",
            pairs(lambda rss=False: quiet("serialize", path), lambda rss=False: quiet("dumps", path), n, warm=False), "quiet process; in-call time")
        row(f"parse_jex, {label}, {cores}", "json.loads(gzip.decompress(...))", "<= 0.5x",
            pairs(lambda rss=False: quiet("parse", path), lambda rss=False: quiet("loads", path), n, warm=False), "quiet process; in-call time")


MAKE_MODULE_DRAWING = """
import gzip, sys, documents, jexpy_native as j
j.serialize_jex(documents.make_document(1, elements=int(sys.argv[2])), sys.argv[1] + '.jex')
open(sys.argv[1] + '-plain.jex', 'wb').write(gzip.decompress(open(sys.argv[1] + '.jex', 'rb').read()))
"""


def gzip_read_rows(tool, root, sqlite, n, cores, sizes):
    """Reads of a drawing: of its gzip form a first one (the expansion cache emptied before
    each run) against a peer that also expands (zcat to a file, then the sqlite3 shell), and
    a repeated one against the sqlite3 shell on the plain file; and reads of the plain form
    against the same shell."""
    cache = root / "cache"
    forget = lambda: shutil.rmtree(cache, ignore_errors=True) or cache.mkdir(exist_ok=True)  # noqa: E731
    scratch = root / "z.sqlite"
    get_sql = "SELECT * FROM jex_document; SELECT * FROM jex_global_state; SELECT count(*) FROM layers;"
    query = "SELECT id, label FROM elements"
    for size in sizes:
        label = f"{size // 1_000_000}M" if size >= 1_000_000 else f"{size // 1000}k"
        base = root / f"gz-{label}"
        if not pathlib.Path(f"{base}.jex").exists():
            tool.py(MAKE_MODULE_DRAWING, base, size)
        drawing, plain = f"{base}.jex", f"{base}-plain.jex"
        for work, ours, flags, sql in (("elements list", ("--json", "elements", "list"), ("-json",), "SELECT * FROM elements"),
                                       ("drawing get", ("drawing", "get"), (), get_sql),
                                       ("run-sql SELECT id, label", ("run-sql",), (), query)):
            tail = (query,) if work.startswith("run-sql") else ()
            expanding = f"zcat '{drawing}' > '{scratch}' && {sqlite} {' '.join(flags)} '{scratch}' \"{sql}\""
            peer = lambda rss=False, e=expanding: run(["/bin/sh", "-c", e], rss=rss)  # noqa: E731
            row(f"first {work} of a gzip drawing, {label}, {cores}", "zcat to a file + sqlite3", "<= 1.2x, flat peak",
                pairs(tool(*ours, drawing, *tail), peer, n, forget))
            on_plain = lambda rss=False, f=flags, q=sql: run([sqlite, *f, plain, q], rss=rss)  # noqa: E731
            forget()
            row(f"repeated {work} of a gzip drawing, {label}, {cores}", "sqlite3 on the plain file", "<= 1.0x, flat peak",
                pairs(tool(*ours, drawing, *tail), on_plain, n))
            row(f"{work} of the plain drawing, {label}, {cores}", "sqlite3 on the plain file", "<= 1.0x, flat peak",
                pairs(tool(*ours, plain, *tail), on_plain, n))
        scratch.unlink(missing_ok=True)


def two_cores():
    """taskset's prefix for the first two CPUs this process may use (a bench pinned with
    taskset keeps its pinned rows inside its own set)."""
    return ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])]


def on_cores(measure):
    """Runs `measure(cores)` on all the CPUs this process may use, then pinned to the first two
    of them (children inherit the mask)."""
    allowed = os.sched_getaffinity(0)
    measure("all cores")
    if len(allowed) > 2:
        os.sched_setaffinity(0, sorted(allowed)[:2])
        try:
            measure("2 cores")
        finally:
            os.sched_setaffinity(0, allowed)


ONE_ROW = "UPDATE elements SET label = label || 'x' WHERE id = (SELECT min(id) FROM elements)"

# The first element of the drawing that JSON can carry, relabelled one version on, for a
# run-python commit of one element.
ONE_ELEMENT = """
import json, sys, jexpy_native as j
for e in j.parse_jex(sys.argv[1] + '.jex')['elements']:
    try:
        text = json.dumps(dict(e, label='mine', version=e.get('version', 1) + 1))
    except TypeError:
        continue
    open(sys.argv[1] + '-e0.json', 'w').write(text)
    break
"""
ROUNDTRIP = "import sys, jexpy_native as j\nj.serialize_jex(j.parse_jex(sys.argv[1]), sys.argv[2])\n"


def large_rows(tool, root, sqlite, n, sizes):
    """run-sql on generated drawings at each size, on all cores and pinned to two."""
    for size in sizes:
        label = f"{size // 1000}k"
        base = root / f"large-{label}"
        tool.py(MAKE_MODULE_DRAWING, base, size)
        gz, plain = pathlib.Path(f"{base}.jex"), pathlib.Path(f"{base}-plain.jex")
        tool.py(ONE_ELEMENT, base)
        element = pathlib.Path(f"{base}-e0.json").read_text()
        commit = f"import json\nupdate_drawing({{'elements': [json.loads(r'''{element}''')]}})\n"
        for cores, pin in (("all cores", []), ("2 cores", two_cores())):
            def side(argv):
                return lambda rss=False: run([*pin, *map(str, argv)], env=tool.env, rss=rss)
            committed = root / "commit.jex"
            shutil.copyfile(gz, committed)
            row(f"run-python 'pass', generated {label}, {cores}", "python3 -I -c pass", "<= 3x",
                pairs(side([tool.cli, "run-python", committed, "pass"]), side(["/usr/bin/python3", "-I", "-c", "pass"]), n),
                "development profile")
            row(f"run-python one-element commit, {label}, {cores}", "parse_jex + serialize_jex", "<= 0.25x",
                pairs(side([tool.cli, "run-python", committed, commit]),
                      side([tool.python, "-c", ROUNDTRIP, gz, root / "rt.jex"]), n,
                      lambda: shutil.copyfile(gz, committed)), "development profile")
            row(f"run-sql SELECT id, label, plain, {label}, {cores}", "sqlite3 shell", "<= 1.5x, flat peak",
                pairs(side([tool.cli, "run-sql", plain, "SELECT id, label FROM elements"]),
                      side([sqlite, plain, "SELECT id, label FROM elements"]), n))
            ours_gz, peer_gz = root / "mutate.jex", root / "mutate-peer.jex"
            ours_plain, peer_plain = root / "mutate-plain.jex", root / "mutate-plain-peer.jex"
            for src, copies in ((gz, (ours_gz, peer_gz)), (plain, (ours_plain, peer_plain))):
                for copy in copies:
                    shutil.copyfile(src, copy)
            peer_sh = (f"zcat '{peer_gz}' > '{root}/t.db' && {sqlite} '{root}/t.db' \"{ONE_ROW}\" && "
                       f"gzip -6 -c '{root}/t.db' > '{peer_gz}.tmp' && mv '{peer_gz}.tmp' '{peer_gz}'")
            gzip_goal = "<= 0.6x" if not pin else "<= 0.8x"
            row(f"run-sql --mutate one row, gzip, {label}, {cores}", "zcat+sqlite3+gzip -6+mv", gzip_goal,
                pairs(side([tool.cli, "run-sql", "--mutate", ours_gz, ONE_ROW]), side(["/bin/sh", "-c", peer_sh]), n))
            row(f"run-sql --mutate one row, plain, {label}, {cores}", "sqlite3 shell",
                "<= 5x at 100k", pairs(side([tool.cli, "run-sql", "--mutate", ours_plain, ONE_ROW]),
                                       side([sqlite, peer_plain, ONE_ROW]), n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--stream-mib", type=int, default=256)
    parser.add_argument("--body-mib", type=int, default=64)
    parser.add_argument("--only", default="", help="run only the groups whose name contains this: "
                                                   "cli, render, stream, desktop, gzip, module, large")
    parser.add_argument("--sizes", default="10000,100000",
                        help="element counts of the large group's drawings, comma-separated")
    parser.add_argument("--gzip-sizes", default="1000,10000,55000,100000",
                        help="element counts of the gzip group's drawings, comma-separated "
                             "(1000000 too takes about ten minutes more)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sqlite = shutil.which("sqlite3") or "/usr/bin/sqlite3"
    root = pathlib.Path(tempfile.mkdtemp(prefix="agent-loop-bench-"))
    started = time.perf_counter()
    try:
        tool = Tool(build, root)
        groups = [("cli", lambda: cli_rows(tool, root, sqlite, args.pairs)),
                  ("render", lambda: render_rows(tool, root, build, args.pairs)),
                  ("stream", lambda: stream_row(tool, root, sqlite, args.pairs, args.stream_mib)),
                  ("desktop", lambda: desktop_rows(build, root, args.pairs, args.body_mib)),
                  ("gzip", lambda: on_cores(lambda cores: gzip_read_rows(
                      tool, root, sqlite, args.pairs, cores, [int(v) for v in args.gzip_sizes.split(",") if v]))),
                  ("module", lambda: on_cores(lambda cores: module_rows(build, root, args.pairs, cores))),
                  ("large", lambda: large_rows(tool, root, sqlite, args.pairs,
                                               [int(v) for v in args.sizes.split(",") if v]))]
        for name, measure in groups:
            if args.only and args.only not in name:
                continue
            if name == "stream" and not (root / "d10k-plain.jex").exists():
                tool.py(MAKE_DRAWINGS, root / "d10k", 10_000)
            print(f"{name}:", flush=True)
            measure()
        print_table()
        print(f"\n{args.pairs} alternating pairs per row, medians; {time.perf_counter() - started:.0f} s in all")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
