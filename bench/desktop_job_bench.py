"""What a desktop Python job costs beyond starting Python: the spawn-to-result time of an
empty job (a worker that reads its payload and exits) through Plotvane's
execute_python_job, against `python3 -c pass` started directly, in the same run.

    /usr/bin/python3 bench/desktop_job_bench.py <path to Plotvane> [rounds]

The ratio covers admission at the job gate, the registry, the 50 ms exit polling, the
pipes and the control channel round trip. Plotvane runs headless in a temporary HOME with
a setup profile built by the runtime's stand-in uv from Debian's Python."""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "apps", "desktop", "tests"))

from support import desktop as support  # noqa: E402

STANDIN_UV = os.path.join(ROOT, "packages", "python-runtime", "tests", "stand_ins", "uv.py.in")
EMPTY_WORKER = b"import sys\nsys.stdin.buffer.read()\n"
VALIDATION = b"print('PLOTVANE_SETUP_PROGRESS {\"completed\": 1, \"total\": 1}')\n"


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def make_profile(folder):
    files = {"pyproject.toml": b"[project]\nname = \"bench\"\nversion = \"1\"\n", "uv.lock": b"version = 1\n",
             "verify-python-sandbox.py": VALIDATION, "desktop-sandbox-profile.py": b"PROFILE = {}\n",
             "worker/worker_main.py": EMPTY_WORKER}
    for name, data in files.items():
        write(os.path.join(folder, name), data)
    with open(STANDIN_UV, encoding="utf-8") as f:
        write(os.path.join(folder, "uv"), f.read().replace("@STANDIN_PYTHON@", "/usr/bin/python3").encode(), 0o755)
    manifest = {"schemaVersion": 2, "fingerprint": "d" * 64, "target": "x86_64-unknown-linux-gnu",
                "pythonVersion": "3.11", "expectedSchema": 7, "executable": "uv",
                "files": {n: hashlib.sha256(d).hexdigest() for n, d in files.items()}}
    write(os.path.join(folder, "manifest.json"), json.dumps(manifest).encode())


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    support.BINARY = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    root = tempfile.mkdtemp(prefix="pv-bench-")
    app = None
    try:
        home = support.Home(root)
        resources = os.path.join(root, "resources")
        make_profile(os.path.join(resources, "python-runtime"))
        app = support.Desktop(home, env={"PLOTVANE_RESOURCE_DIR": resources})
        client = app.wait_ready()
        prepared = client.invoke("prepare_python_runtime", timeout=120)
        if prepared.get("value", {}).get("phase") != "ready":
            sys.exit(f"preparation failed: {prepared}")

        def job(number):
            request = {"payload": "{}", "job_id": f"b{number}"}
            started = time.perf_counter()
            answer = client.invoke("execute_python_job", {"request": request}, timeout=60)
            took = time.perf_counter() - started
            assert answer.get("value", {}).get("success"), answer
            return took

        def bare(_):
            started = time.perf_counter()
            subprocess.run(["/usr/bin/python3", "-c", "pass"], check=True)
            return time.perf_counter() - started

        for warm in range(3):
            job(f"w{warm}")
            bare(warm)
        jobs, bares = [], []
        # Interleaved, so both see the same machine load.
        for number in range(rounds):
            jobs.append(job(number))
            bares.append(bare(number))
        for name, values in (("desktop job", jobs), ("python3 -c pass", bares)):
            print(f"{name:16} p50 {statistics.median(values) * 1000:8.1f} ms   "
                  f"p90 {percentile(values, 0.9) * 1000:8.1f} ms")
        print(f"ratio p50 {statistics.median(jobs) / statistics.median(bares):.2f}   "
              f"p90 {percentile(jobs, 0.9) / percentile(bares, 0.9):.2f}   ({rounds} rounds)")
    finally:
        if app is not None:
            app.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
