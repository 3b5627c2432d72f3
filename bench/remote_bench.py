#!/usr/bin/python3
"""Service-client benchmark: plotvane-cli against a loopback stand-in of the web
service, each figure beside curl (and jq / gzip) doing the same transfer in the
same run, process start included. Prints times, peak RSS and the ratio tool/peer.

    /usr/bin/python3 bench/remote_bench.py [--cli PATH] [--runs 50] [--file-mib 256]

The CLI defaults to $PLOTVANE_CLI, else build/release/cli/plotvane-cli. Everything
runs on 127.0.0.1; temporary files go to a folder under $TMPDIR that is removed at
the end. The first run of every command is a warm-up and is not counted (this
machine's first touch of fresh memory is slow).
"""

import argparse
import gzip
import http.server
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PAGE = 500


class Service:
    """Scripted answers for the endpoints the benchmark uses."""

    def __init__(self, work, file_mib, element_count):
        self.work = work
        self.small = json.dumps({"id": "d1", "name": "Bench drawing", "elements": 12}).encode()
        record = {"jobId": "j1", "status": "completed",
                  "events": [{"type": "stdout", "content": "x" * 1000, "n": i} for i in range(10_000)]}
        self.job = json.dumps(record).encode()  # about 10 MB
        self.elements = [{"id": f"e{i}", "type": "rectangle", "label": f"L{i}", "x": i, "y": i * 2,
                          "width": 10.5, "height": 4, "modelType": None, "code": None}
                         for i in range(element_count)]
        self.plain = os.path.join(work, "plain.bin")
        block = os.urandom(1 << 16) + bytes(1 << 16)  # half random, half zeros
        with open(self.plain, "wb") as out:
            for _ in range(file_mib * 8):
                out.write(block)
        self.gz = os.path.join(work, "plain.bin.gz")
        with open(self.plain, "rb") as src, gzip.open(self.gz, "wb", compresslevel=1) as dst:
            shutil.copyfileobj(src, dst, 1 << 20)

    def post(self, path, body):
        if path == "/api/cli/v1/drawings/get":
            return self.small
        if path == "/api/cli/v1/jobs/get":
            return self.job
        if path == "/api/cli/v1/elements/list":
            offset = body.get("offset", 0)
            page = self.elements[offset:offset + PAGE]
            return json.dumps({"elements": page, "truncated": offset + PAGE < len(self.elements)}).encode()
        if path == "/api/cli/v1/files/list":
            name = "gz" if body.get("fileIds") == ["gz"] else "plain"
            url = f"{self.base}/dl/{name}"
            return json.dumps({"files": [{"id": body["fileIds"][0], "download": {"url": url}}]}).encode()
        return None


def serve(service):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            body = json.loads(self.rfile.read(length) or b"{}")
            answer = service.post(self.path, body)
            if answer is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def do_GET(self):
            path = {"/dl/plain": service.plain, "/dl/gz": service.gz}.get(self.path)
            if path is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(os.path.getsize(path)))
            self.end_headers()
            with open(path, "rb") as src:
                shutil.copyfileobj(src, self.wfile, 1 << 20)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    service.base = f"http://127.0.0.1:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_service(work, file_mib, element_count, ready):
    """The stand-in lives in a process of its own: the measured commands are started
    by a small parent, so their peak RSS is not the parent's."""
    service = Service(work, file_mib, element_count)
    serve(service)
    ready.send(service.base)
    ready.recv()  # until the parent is done


def measure(argv, shell=False):
    """Seconds and peak RSS (MiB) of one run, output discarded."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"benchmark command failed ({proc.returncode}): {argv}\n{proc.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss / 1024


def compare(title, tool, peer, runs, shell_peer=False):
    measure(tool)
    measure(peer, shell=shell_peer)
    tool_times, peer_times, tool_rss, peer_rss = [], [], 0.0, 0.0
    for _ in range(runs):
        t, r = measure(tool)
        tool_times.append(t)
        tool_rss = max(tool_rss, r)
        t, r = measure(peer, shell=shell_peer)
        peer_times.append(t)
        peer_rss = max(peer_rss, r)
    tool_total, peer_total = sum(tool_times), sum(peer_times)
    print(f"{title}")
    print(f"  plotvane-cli  {tool_total * 1000 / runs:9.1f} ms/run  peak RSS {tool_rss:7.1f} MiB")
    print(f"  peer          {peer_total * 1000 / runs:9.1f} ms/run  peak RSS {peer_rss:7.1f} MiB")
    print(f"  ratio tool/peer: time {tool_total / peer_total:.2f}  RSS {tool_rss / max(peer_rss, 0.1):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--cli", default=os.environ.get("PLOTVANE_CLI",
                                                        os.path.join(root, "build/release/cli/plotvane-cli")))
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--file-mib", type=int, default=256)
    parser.add_argument("--elements", type=int, default=10_000)
    args = parser.parse_args()
    for tool in ("curl", "jq", "gzip"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed as the peer")

    work = tempfile.mkdtemp(prefix="plotvane-remote-bench-")
    try:
        print("preparing the stand-in service ...", flush=True)
        parent_end, child_end = multiprocessing.Pipe()
        stand_in = multiprocessing.Process(target=run_service,
                                           args=(work, args.file_mib, args.elements, child_end), daemon=True)
        stand_in.start()
        base = parent_end.recv()
        cli = [args.cli, "--api-url", base, "--token", "bench-token"]
        headers = ["-H", "Authorization: Bearer bench-token", "-H", "Accept: application/json",
                   "-H", "Content-Type: application/json"]
        api = base + "/api/cli/v1/"
        import resource
        floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print("(each command once as warm-up, not counted; a peak RSS at or below this process's own "
              f"{floor:.1f} MiB shows as that floor: a child starts as a copy of it)\n")

        compare(f"drawing get x{args.runs} vs curl -s -X POST",
                cli + ["drawing", "get", "d1"],
                ["curl", "-s", "-X", "POST", *headers, "--data", '{"drawingId":"d1"}', api + "drawings/get"],
                args.runs)

        compare("check-job printing a 10 MB answer vs curl | jq .",
                cli + ["check-job", "j1"],
                f"curl -s -X POST -H 'Content-Type: application/json' --data '{{\"jobId\":\"j1\","
                f"\"waitForCompletionMs\":0}}' {api}jobs/get | jq .",
                max(3, args.runs // 10), shell_peer=True)

        pages = (args.elements + PAGE - 1) // PAGE
        fields = '["id","type","label","x","y","width","height","modelType","code"]'
        bodies = " ".join(
            f"'{{\"detail\":\"summary\",\"drawingId\":\"d1\",\"fields\":{fields},\"limit\":500,\"offset\":{i * PAGE}}}'"
            for i in range(pages))
        compare(f"elements list of {args.elements} elements ({pages} pages) vs curl posting the same bodies",
                cli + ["--raw", "elements", "list", "d1"],
                f"for b in {bodies}; do curl -s -X POST -H 'Content-Type: application/json' --data \"$b\" "
                f"{api}elements/list; done",
                max(3, args.runs // 10), shell_peer=True)

        out = os.path.join(work, "out.bin")
        compare(f"files extract of a {args.file_mib} MiB file vs curl -o",
                cli + ["files", "extract", "d1", "plain", "--out", out],
                ["curl", "-s", "-o", out, base + "/dl/plain"], 3)
        compare("files extract of its gzip form vs curl | gzip -dc",
                cli + ["files", "extract", "d1", "gz", "--out", out],
                f"curl -s {base}/dl/gz | gzip -dc > {out}", 3, shell_peer=True)
        parent_end.send("done")
        stand_in.join(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
