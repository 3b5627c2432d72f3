#!/usr/bin/python3
"""Raw-body transfers of the desktop application against a plain pipe.

Runs Plotvane headless in a temporary home, saves a 64 MiB drawing with fs_write_binary
and reads it back with fs_read_binary over the control channel, once kept whole by the
client and once taken in 1 MiB blocks; in the same run it moves the same bytes through a
pipe to `cat` and copies the saved file with `cp` and `sync`.
Prints the medians, the ratios and the application's peak resident memory against the
body size.

    bench/desktop_transfer_bench.py build/release/apps/desktop/Plotvane [rounds]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "tests"))

SIZE = 64 << 20


def peak_rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def through_pipe(body, target):
    start = time.perf_counter()
    with open(target, "wb") as out:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
        cat.stdin.write(body)
        cat.stdin.close()
        cat.wait()
    return time.perf_counter() - start


def copy_and_sync(source, target):
    start = time.perf_counter()
    subprocess.run(["cp", source, target], check=True)
    subprocess.run(["sync", target], check=True)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    os.environ["PLOTVANE_DESKTOP_BINARY"] = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    from support.desktop import Desktop, Home  # noqa: E402 (needs the binary's path first)

    root = tempfile.mkdtemp(prefix="pv-bench-")
    desktop = None
    try:
        home = Home(root)
        desktop = Desktop(home)
        client = desktop.wait_ready()
        docs = os.path.join(root, "docs")
        os.mkdir(docs)
        client.request("pick", path=docs)
        plan = os.path.join(docs, "plan.jex")
        body = os.urandom(SIZE)
        headers = [["x-plotvane-path", plan], ["x-plotvane-drawing", "true"], ["x-plotvane-overwrite", "true"]]
        idle_rss = peak_rss_bytes(desktop.process.pid)
        writes, reads, streams, pipes, copies = [], [], [], [], []
        for _ in range(rounds):
            start = time.perf_counter()
            reply = client.invoke("fs_write_binary", headers=headers, body=body, timeout=120)
            writes.append(time.perf_counter() - start)
            assert reply["ok"] and reply["value"] == {"success": True}, reply
            start = time.perf_counter()
            reply = client.invoke("fs_read_binary", {"filePath": plan}, timeout=120)
            reads.append(time.perf_counter() - start)
            assert reply["ok"] and reply["body"] == body
            start = time.perf_counter()
            reply = client.invoke("fs_read_binary", {"filePath": plan}, timeout=120, body_sink=lambda block: None)
            streams.append(time.perf_counter() - start)
            assert reply["ok"] and reply["bodyRead"] == SIZE
            pipes.append(through_pipe(body, os.path.join(docs, "piped.bin")))
            copies.append(copy_and_sync(plan, os.path.join(docs, "copied.jex")))
        peak = peak_rss_bytes(desktop.process.pid)
        write, read, stream, pipe, copy = (statistics.median(v) for v in (writes, reads, streams, pipes, copies))
        print(f"body {SIZE >> 20} MiB, {rounds} rounds (medians)")
        print(f"fs_write_binary (drawing save) {write * 1000:8.1f} ms  {write / pipe:5.2f} x pipe  "
              f"{write / copy:5.2f} x cp + sync")
        print(f"fs_read_binary (kept whole)    {read * 1000:8.1f} ms  {read / pipe:5.2f} x pipe")
        print(f"fs_read_binary (1 MiB blocks)  {stream * 1000:8.1f} ms  {stream / pipe:5.2f} x pipe")
        print(f"pipe to cat                    {pipe * 1000:8.1f} ms")
        print(f"cp + sync                      {copy * 1000:8.1f} ms")
        print(f"peak RSS {peak / (1 << 20):.1f} MiB (idle {idle_rss / (1 << 20):.1f} MiB): "
              f"{(peak - idle_rss) / SIZE:.2f} x the body above idle; target at most about 3")
        return 0
    finally:
        if desktop is not None:
            desktop.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
