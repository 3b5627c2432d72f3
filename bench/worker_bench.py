"""Benchmark of the worker process, in one run:
- a trivial job's round trip, with the worker started as the command-line tool starts it
  (a venv made with --system-site-packages reaching jexpy through a .pth file; -I -B -u -c
  with the bootstrap, the package folder as working folder, an allow-listed environment),
  against `python3 -I -c pass` and `python3 -I -c "import json,sys; json.load(sys.stdin)"`
  given the same payload; the worker's own timingsMs.bootstrap is printed too;
- 300000 short prints through the job's captured standard output against the same prints
  into io.StringIO.

Run: PYTHONPATH=build/<dir>/python:packages/jexpy-native/python /usr/bin/python3 bench/worker_bench.py
Options: --runs N (default 10), --prints N (default 300000).
"""

import argparse
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "cli" / "worker" / "package"
BOOTSTRAP = ("import sys; sys.path.insert(0, sys.argv[1]); p = sys.argv[0] = sys.argv[2]; "
             "m = sys.modules['__main__'] = type(sys)('__main__'); m.__file__ = p; "
             "exec(compile(open(p, 'rb').read(), p, 'exec'), m.__dict__)")


def timed(runs, args, payload, env, cwd=None):
    times, last = [], None
    for _ in range(runs):
        started = time.perf_counter()
        last = subprocess.run(args, input=payload, capture_output=True, env=env, cwd=cwd, check=True)
        times.append(time.perf_counter() - started)
    return min(times), sorted(times)[len(times) // 2], last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--prints", type=int, default=300000)
    args = parser.parse_args()
    payload = json.dumps({"code": "x = 1", "modelOutputKind": "none"}).encode()
    with tempfile.TemporaryDirectory() as tmp:
        venv = pathlib.Path(tmp) / "venv"
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
        python = str(venv / "bin" / "python")
        site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              capture_output=True, text=True, check=True).stdout.strip()
        paths = [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        pathlib.Path(site, "plotvane-bench.pth").write_text("\n".join(paths) + "\n")
        temp = pathlib.Path(tmp) / "t"
        temp.mkdir()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TMPDIR": str(temp)}
        worker = timed(args.runs, [python, "-I", "-B", "-u", "-c", BOOTSTRAP, str(PACKAGE),
                                   str(PACKAGE / "worker_main.py")], payload, env, str(PACKAGE))
        response = json.loads(worker[2].stdout)
        assert response["result"]["success"], response
        bare = timed(args.runs, [sys.executable, "-I", "-c", "pass"], payload, env)
        reading = timed(args.runs, [sys.executable, "-I", "-c", "import json,sys; json.load(sys.stdin)"], payload, env)
    print(f"trivial job round trip: best {worker[0] * 1000:.1f} ms, median {worker[1] * 1000:.1f} ms "
          f"(worker bootstrap {response['result']['timingsMs']['bootstrap']:.1f} ms, "
          f"job {response['result']['duration']} ms)")
    print(f"python3 -I -c pass:     best {bare[0] * 1000:.1f} ms, ratio {worker[0] / bare[0]:.2f}")
    print(f"python3 -I json.load:   best {reading[0] * 1000:.1f} ms, ratio {worker[0] / reading[0]:.2f}")

    sys.path.insert(0, str(PACKAGE))
    import job_events

    events = []
    captured = job_events.BoundedStream("stdout", lambda e: job_events.append_event(events, e))
    saved = sys.stdout
    try:
        sys.stdout = captured
        started = time.perf_counter()
        for i in range(args.prints):
            print("line", i)
        through_events = time.perf_counter() - started
        sys.stdout = io.StringIO()
        started = time.perf_counter()
        for i in range(args.prints):
            print("line", i)
        through_string = time.perf_counter() - started
    finally:
        sys.stdout = saved
    print(f"{args.prints} prints: captured {through_events * 1000:.0f} ms ({len(events)} events), "
          f"io.StringIO {through_string * 1000:.0f} ms, ratio {through_events / through_string:.2f}")


if __name__ == "__main__":
    main()
