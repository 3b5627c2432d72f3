"""Benchmarks of the worker package's guards and drawing DXF export, as ratios in one run:
- opening 10k small files, and importing ezdxf, in a fresh interpreter with and without the
  sensitive-path guards (the audit hook resolves every opened path);
- export_drawing_dxf of a generated 10k-element drawing against ezdxf writing the same
  polylines directly (the floor: the export also parses the drawing).

Run: PYTHONPATH=build/<dir>/python:packages/jexpy-native/python /usr/bin/python3 bench/worker_shims_bench.py
Options: --files N (default 10000), --elements N (default 10000).
"""

import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "cli" / "worker" / "package"

PROBE = """
import json, os, sys, time
import sandbox_guards  # on both sides: the modules it imports are not ezdxf's cost
if {guarded}:
    sandbox_guards.install_sensitive_path_guards()
folder = {folder!r}
started = time.perf_counter()
for name in os.listdir(folder):
    with open(os.path.join(folder, name), "rb") as handle:
        handle.read()
opened = time.perf_counter() - started
started = time.perf_counter()
import ezdxf
imported = time.perf_counter() - started
print(json.dumps([opened, imported]))
"""


def probes(folder, runs=4):
    """Best times (open, import) without and with the guards; the runs alternate, after one
    warm-up of each, so neither side gets the warmer file cache."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(PACKAGE), os.environ.get("PYTHONPATH", "")]),
               PYTHONDONTWRITEBYTECODE="1")
    best = {False: [math.inf, math.inf], True: [math.inf, math.inf]}
    for run in range(runs + 1):
        for guarded in (False, True):
            out = subprocess.run([sys.executable, "-c", PROBE.format(guarded=guarded, folder=folder)],
                                 capture_output=True, text=True, env=env, check=True).stdout
            if run:
                best[guarded] = [min(a, b) for a, b in zip(best[guarded], json.loads(out))]
    return best[False], best[True]


def drawing(path, count):
    sys.path.insert(0, str(ROOT / "cli" / "worker" / "tests" / "support"))
    import drawings

    elements = []
    for i in range(count):
        kind = ("rectangle", "line", "ellipse")[i % 3]
        fields = {"x": float(i % 100) * 20, "y": float(i // 100) * 20, "width": 10.0, "height": 6.0,
                  "angle": (i % 7) * 0.1}
        if kind == "line":
            fields["points"] = [{"x": 0.0, "y": 0.0, "mirroring": None}, {"x": 10.0, "y": 6.0, "mirroring": None}]
        elements.append(drawings.element(kind, f"e{i}", **fields))
    drawings.write(path, elements=elements)
    return elements


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--elements", type=int, default=10000)
    args = parser.parse_args()
    sys.path.insert(0, str(PACKAGE))
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "files")
        os.mkdir(folder)
        for i in range(args.files):
            with open(os.path.join(folder, f"f{i}.txt"), "wb") as handle:
                handle.write(b"x" * 64)
        plain, guarded = probes(folder)
        print(f"open {args.files} files: {plain[0] * 1000:.1f} ms plain, {guarded[0] * 1000:.1f} ms guarded, "
              f"ratio {guarded[0] / plain[0]:.2f}")
        print(f"import ezdxf:        {plain[1] * 1000:.1f} ms plain, {guarded[1] * 1000:.1f} ms guarded, "
              f"ratio {guarded[1] / plain[1]:.2f}")

        import ezdxf
        from drawing_dxf import _mapper, export_drawing_dxf

        path = os.path.join(tmp, "drawing.jex")
        elements = drawing(path, args.elements)
        data = pathlib.Path(path).read_bytes()
        started = time.perf_counter()
        export_drawing_dxf(data, os.path.join(tmp, "export.dxf"))
        exported = time.perf_counter() - started
        started = time.perf_counter()
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        for element in elements:
            to_dxf, x, y, w, h, angle = _mapper(element)
            msp.add_lwpolyline([to_dxf(0, 0), to_dxf(w, 0), to_dxf(w, h), to_dxf(0, h)], close=True)
        doc.saveas(os.path.join(tmp, "direct.dxf"))
        direct = time.perf_counter() - started
        print(f"DXF of {args.elements} elements: export {exported * 1000:.0f} ms, ezdxf directly "
              f"{direct * 1000:.0f} ms, ratio {exported / direct:.2f}")


if __name__ == "__main__":
    main()
