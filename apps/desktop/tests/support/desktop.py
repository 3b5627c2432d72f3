"""Runs the real Plotvane binary headless in temporary HOME and XDG folders and talks
to it over its control channel with the standard library only."""

import json
import os
import queue
import socket
import subprocess
import threading
import time

BINARY = os.environ.get("PLOTVANE_DESKTOP_BINARY", "")
IDENTIFIER = "com.harvolin.plotvane"


class Home:
    """HOME, the XDG folders and the runtime folder of one test."""

    def __init__(self, root):
        self.root = root
        self.folders = {}
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                     "XDG_RUNTIME_DIR", "TMPDIR"):
            path = os.path.join(root, name.lower())
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.folders[name] = path
        self.control = os.path.join(root, "control.sock")
        self.opened = os.path.join(root, "opened-paths.jsonl")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "PLOTVANE_"))}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.folders)
        env["PLOTVANE_SHELL"] = "headless"
        env["PLOTVANE_SHELL_CONTROL"] = self.control
        env["PLOTVANE_RECORD_OPENED_PATHS"] = self.opened
        env.update(extra)
        return env

    @property
    def data_dir(self):
        return os.path.join(self.folders["XDG_CONFIG_HOME"], IDENTIFIER)

    def opened_paths(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


class Client:
    """One control-channel connection: answers by id, events in arrival order."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.file = self.sock.makefile("rb")
        self.timeout = timeout
        self.next_id = 1
        self.answers = {}
        self.body_sinks = {}
        self.block = memoryview(bytearray(1 << 20))
        self.events = queue.Queue()
        self.seen_events = []
        self.cond = threading.Condition()
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while True:
                line = self.file.readline()
                if not line:
                    break
                message = json.loads(line)
                if "bodyLength" in message and "id" in message:
                    sink = self.body_sinks.pop(message["id"], None)
                    if sink is None:
                        message["body"] = self.file.read(message["bodyLength"])
                    else:
                        message["bodyRead"] = self._pass_body(message["bodyLength"], sink)
                if "event" in message:
                    self.events.put(message)
                    continue
                with self.cond:
                    self.answers[message.get("id")] = message
                    self.cond.notify_all()
        except (OSError, ValueError):
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def _pass_body(self, size, sink):
        """Hands a body to `sink` in blocks of at most 1 MiB, one buffer reused, instead of
        keeping it whole; the count of bytes read (short when the connection ended)."""
        left = size
        while left:
            got = self.file.readinto(self.block[: min(left, len(self.block))])
            if not got:
                break
            sink(self.block[:got])
            left -= got
        return size - left

    def send(self, op, body=None, body_sink=None, **members):
        """`body_sink`: the answer's body goes to it block by block ("bodyRead" counts it)."""
        message_id = self.next_id
        self.next_id += 1
        if body_sink is not None:
            self.body_sinks[message_id] = body_sink
        message = {"id": message_id, "op": op, **members}
        if body is not None:
            message["bodyLength"] = len(body)
        self.sock.sendall((json.dumps(message, separators=(",", ":")) + "\n").encode())
        if body:
            self.sock.sendall(body)  # sent as it is: a copy of a large body costs as much as its trip
        return message_id

    def wait(self, message_id, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        with self.cond:
            while message_id not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise TimeoutError(f"no answer to request {message_id}")
                self.cond.wait(left)
            return self.answers.pop(message_id)

    def request(self, op, body=None, timeout=None, body_sink=None, **members):
        return self.wait(self.send(op, body=body, body_sink=body_sink, **members), timeout)

    def invoke(self, cmd, args=None, window="main", timeout=None, **members):
        if args is not None:
            members["args"] = args
        return self.request("invoke", cmd=cmd, window=window, timeout=timeout, **members)

    def windows(self):
        return {w["label"]: w for w in self.request("windows")["windows"]}

    def next_event(self, name=None, target=None, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no event {name} for {target}")
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                continue
            self.seen_events.append(event)
            if (name is None or event["event"] == name) and (target is None or event["target"] == target):
                return event

    def drain_events(self, settle=0.2):
        out = []
        deadline = time.monotonic() + settle
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return out
            try:
                out.append(self.events.get(timeout=left))
            except queue.Empty:
                return out

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Desktop:
    """One running Plotvane process."""

    def __init__(self, home, args=(), cwd=None, env=None):
        self.home = home
        self.process = subprocess.Popen([BINARY, *args], cwd=cwd or home.root, env=home.env(**(env or {})),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.clients = []

    def wait_ready(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                out, err = self.process.communicate()
                raise RuntimeError(f"Plotvane ended with {self.process.returncode}: {err.decode()}")
            if os.path.exists(self.home.control):
                try:
                    client = Client(self.home.control)
                    self.clients.append(client)
                    return client
                except OSError:
                    pass
            time.sleep(0.02)
        raise TimeoutError("the control channel did not open")

    def connect(self):
        client = Client(self.home.control)
        self.clients.append(client)
        return client

    def wait_exit(self, timeout=10.0):
        return self.process.wait(timeout)

    def stop(self):
        for client in self.clients:
            client.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
