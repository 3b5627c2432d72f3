#!/usr/bin/python3
"""How long Plotvane takes to start: from the spawn until its control socket accepts a
connection, headless in a fresh temporary HOME each time, against `python3 -c pass`
started directly, alternating in the same run. Prints the medians and their ratio.

    /usr/bin/python3 bench/desktop_start_bench.py <path to Plotvane> [rounds]
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "apps", "desktop", "tests"))

from support import desktop as support  # noqa: E402


def accepts(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def start_until_accepting(binary, peak=None):
    """Seconds from the start until the control socket accepts; with `peak`, also what it
    says of the still running process's pid (its peak memory, say)."""
    root = tempfile.mkdtemp(prefix="pv-start-")
    try:
        home = support.Home(root)
        started = time.perf_counter()
        process = subprocess.Popen([binary], cwd=root, env=home.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            while not accepts(home.control):
                if process.poll() is not None:
                    sys.exit(f"Plotvane ended with {process.returncode}")
                if time.perf_counter() - started > 30:
                    sys.exit("the control socket did not open")
                time.sleep(0.001)
            seconds = time.perf_counter() - started
            return seconds if peak is None else (seconds, peak(process.pid))
        finally:
            process.kill()
            process.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def bare_python():
    started = time.perf_counter()
    subprocess.run(["/usr/bin/python3", "-c", "pass"], check=True)
    return time.perf_counter() - started


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    start_until_accepting(binary)  # warms the page cache
    bare_python()
    starts, bares = [], []
    for _ in range(rounds):  # interleaved, so both see the same machine load
        starts.append(start_until_accepting(binary))
        bares.append(bare_python())
    start, bare = statistics.median(starts), statistics.median(bares)
    print(f"start until the control socket accepts {start * 1000:8.1f} ms")
    print(f"python3 -c pass                        {bare * 1000:8.1f} ms   ratio {start / bare:.2f}x "
          f"({rounds} rounds, medians)")


if __name__ == "__main__":
    main()
