#!/usr/bin/python3
"""Process start and printing of plotvane-cli against peers measured in the same run.

  /usr/bin/python3 bench/cli_start_bench.py BUILD_DIR [--runs N]

1. `plotvane-cli --version` and `--help` against `sqlite3 --version` and `jq --version`.
2. `plotvane-cli ps` against `pgrep -x Plotvane` (process start included).
3. The generic printer on a 20 MB free-form value (bench_cli_print_bench) against `jq .`
   and `python3 -m json.tool` on the same bytes.
Each command runs a few times untimed first (this machine's first touch of fresh memory
is slow), then N times; the medians and the ratios to the peers are printed.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def median_ms(argv, runs, stdout=subprocess.DEVNULL):
    for _ in range(3):
        subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def report(label, ours, peers):
    parts = [f"{label}: {ours:.2f} ms"]
    for name, value in peers:
        parts.append(f"{name} {value:.2f} ms (ratio {ours / value:.2f})")
    print("; ".join(parts))


def free_form_value(target_bytes):
    rng = random.Random(7)
    rows = []
    size = 0
    while size < target_bytes:
        row = {"id": f"el-{len(rows)}", "label": "bracket " * rng.randint(1, 4), "x": rng.random() * 1000,
               "tags": [rng.randint(0, 99) for _ in range(5)], "nested": {"b": True, "a": None}}
        rows.append(row)
        size += 130
    return {"elements": rows, "truncated": False}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()
    cli = os.path.join(args.build_dir, "cli", "plotvane-cli")
    printer = os.path.join(args.build_dir, "cli", "bench_cli_print_bench")
    print(f"warm-up: 3 untimed runs per command; {args.runs} timed runs; medians")

    peers = [(name, median_ms([name, "--version"], args.runs)) for name in ("sqlite3", "jq") if shutil.which(name)]
    report("plotvane-cli --version", median_ms([cli, "--version"], args.runs), peers)
    report("plotvane-cli --help", median_ms([cli, "--help"], args.runs), peers)

    if shutil.which("pgrep"):
        report("plotvane-cli ps", median_ms([cli, "ps"], args.runs),
               [("pgrep -x Plotvane", median_ms(["pgrep", "-x", "Plotvane"], args.runs))])

    if os.path.exists(printer):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(free_form_value(20 * 1024 * 1024), f)
            path = f.name
        try:
            runs = max(3, args.runs // 20)
            print(f"20 MB value, {runs} timed runs")
            printer_peers = []
            if shutil.which("jq"):
                printer_peers.append(("jq .", median_ms(["jq", ".", path], runs)))
            printer_peers.append(("python3 -m json.tool",
                                  median_ms(["/usr/bin/python3", "-m", "json.tool", path], runs)))
            report("print_json_result", median_ms([printer, path], runs), printer_peers)
        finally:
            os.unlink(path)
    else:
        print("bench_cli_print_bench not built (configure with -DPLOTVANE_BENCH=ON)", file=sys.stderr)


if __name__ == "__main__":
    main()
