"""Benchmark of the worker's drawing merges on a generated 10k-element gzip drawing, as ratios
in one run:
- the full merge of one changed element against one jexpy_native parse plus serialise of the
  same document (the floor of any full merge: it parses both sides and writes the result);
- the fast path for one new layer against `gzip -6` of the expanded database (the fast path
  copies rows in place and compresses the base once);
- a rebase of three 10k documents against three parse_jex calls.
Peak memory: the peak of Python allocations over each call (tracemalloc) and the process's
peak resident set at the end.

Run: PYTHONPATH=build/<dir>/python:packages/jexpy-native/python /usr/bin/python3 bench/patch_merge_bench.py
Options: --elements N (default 10000), --runs N (default 3).
"""

import argparse
import gzip
import pathlib
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "cli" / "worker" / "package"))
sys.path.insert(0, str(ROOT / "cli" / "worker" / "tests" / "support"))

import jexpy  # noqa: E402
import jexpy_native  # noqa: E402

import drawings  # noqa: E402
from drawing_patch import merge_drawing_patch  # noqa: E402
from local_drawing_rebase import rebase_local_drawing  # noqa: E402


def best(runs, call):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    tracemalloc.start()
    call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return min(times), peak


def line(name, took, peak, floor_name, floor, floor_peak):
    print(f"{name}: {took * 1000:.0f} ms (py peak {peak / 2**20:.1f} MiB) vs {floor_name}: "
          f"{floor * 1000:.0f} ms (py peak {floor_peak / 2**20:.1f} MiB), ratio {took / floor:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--elements", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        elements = [drawings.element(("rectangle", "ellipse", "line")[i % 3], f"e{i:06d}", label=f"E{i}",
                                     x=float(i), version=1) for i in range(args.elements)]
        layers = [drawings.layer("L1", "One")]
        base_path = drawings.write(tmp / "base.jex", elements=elements, layers=layers)
        base = base_path.read_bytes()

        changed = dict(elements[0], label="changed", version=2)
        patch_path = drawings.write(tmp / "patch.jex", elements=[changed])
        patch = patch_path.read_bytes()
        merge = best(args.runs, lambda: merge_drawing_patch(base, patch, {"elements": [changed]}))

        def parse_and_serialise():
            jexpy_native.serialize_jex(jexpy_native.parse_jex(str(base_path)), str(tmp / "again.jex"))

        floor = best(args.runs, parse_and_serialise)
        line("full merge of one changed element", *merge, "parse + serialise", *floor)

        new_layer = drawings.layer("L2", "Two")
        layer_patch = drawings.write(tmp / "layer.jex", layers=[new_layer]).read_bytes()
        fast = best(args.runs, lambda: merge_drawing_patch(base, layer_patch, {"layers": [new_layer]}))
        expanded = tmp / "expanded.sqlite"
        expanded.write_bytes(gzip.decompress(base))
        gz = best(args.runs, lambda: subprocess.run(["gzip", "-6", "-c", str(expanded)], check=True,
                                                    stdout=subprocess.DEVNULL))
        line("fast path for one new layer", *fast, "gzip -6 of the database", *gz)

        current = drawings.write(tmp / "current.jex", elements=[dict(elements[1], label="disk", version=2)]
                                 + elements[2:] + elements[:1], layers=layers)
        desired = drawings.write(tmp / "desired.jex", elements=[changed] + elements[1:], layers=layers)
        rebase = best(args.runs, lambda: rebase_local_drawing(str(base_path), str(current), str(desired)))
        parses = best(args.runs, lambda: [jexpy.parse_jex(str(p)) for p in (base_path, current, desired)])
        line("rebase of three documents", *rebase, "three parse_jex", *parses)
    print(f"process peak resident set: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
