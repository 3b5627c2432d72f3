"""A copy of Plotvane in a temporary application folder, with stand-in programs beside
it and a setup profile among its resources, started headless like the real binary."""

import hashlib
import json
import os
import shutil
import subprocess
import time

from support.desktop import BINARY, Client

TOOL_NAME = "plotvane-cli-x86_64-unknown-linux-gnu"
# Prints the runtime profile that lies beside the installed tool, wherever it is run from.
TOOL_SCRIPT = '#!/bin/sh\nd=$(dirname "$(readlink -f "$0")")\nexec cat "$d/python-runtime.json"\n'


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        os.chmod(path, mode)


def setup_profile(folder, note=""):
    """A setup profile the runtime accepts: the five listed files, "uv" and the manifest."""
    files = {"pyproject.toml": "[project]\nname = \"sandbox\"\nversion = \"1\"\n" + note,
             "uv.lock": "version = 1\n", "verify-python-sandbox.py": "print('ok')\n",
             "desktop-sandbox-profile.py": "PROFILE = 'desktop'\n", "worker/worker_main.py": "print('worker')\n"}
    for name, text in files.items():
        write(os.path.join(folder, name), text)
    write(os.path.join(folder, "uv"), "#!/bin/sh\n", 0o755)
    manifest = {"schemaVersion": 2, "fingerprint": "a" * 64, "target": "x86_64-unknown-linux-gnu",
                "pythonVersion": "3.11", "expectedSchema": 7, "executable": "uv",
                "files": {n: hashlib.sha256(t.encode()).hexdigest() for n, t in files.items()}}
    text = json.dumps(manifest, indent=2) + "\n"
    write(os.path.join(folder, "manifest.json"), text)
    return hashlib.sha256(text.encode()).hexdigest()


class AppFolder:
    def __init__(self, home, renderer=True, tool=TOOL_SCRIPT):
        self.home = home
        self.folder = os.path.join(home.root, "app")
        os.makedirs(self.folder, exist_ok=True)
        self.exe = os.path.join(self.folder, "Plotvane")
        shutil.copy2(BINARY, self.exe)
        write(os.path.join(self.folder, TOOL_NAME), tool, 0o755)
        if renderer:
            write(os.path.join(self.folder, "plotvane-render"), "#!/bin/sh\necho renderer\n", 0o755)
        self.resources = os.path.join(self.folder, "resources")
        self.profile_hash = setup_profile(os.path.join(self.resources, "python-runtime", "x86_64"))

    @property
    def bin(self):
        return os.path.join(self.home.folders["XDG_DATA_HOME"], "Plotvane", "bin")

    @property
    def link(self):
        return os.path.join(self.home.folders["HOME"], ".local", "bin", "plotvane")

    def expected_runtime_file(self):
        data = os.path.join(self.home.folders["XDG_DATA_HOME"], "com.harvolin.plotvane", "python")
        return json.dumps({"runtime": {"dataDir": data,
                                       "resourceDir": os.path.join(data, "bootstraps", self.profile_hash)},
                           "schemaVersion": 3}, separators=(",", ":"), ensure_ascii=False)

    def start(self, **env):
        env.setdefault("PLOTVANE_RESOURCE_DIR", self.resources)
        return subprocess.Popen([self.exe], cwd=self.home.root, env=self.home.env(**env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_until_ready(self, **env):
        """Starts it, waits for the control channel (set-up has run by then), quits it and
        returns its standard output."""
        process = self.start(**env)
        deadline = time.monotonic() + 30
        client = None
        while client is None:
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                out, err = process.communicate()
                raise RuntimeError(f"Plotvane did not become ready: {err.decode()}")
            if os.path.exists(self.home.control):
                try:
                    client = Client(self.home.control)
                except OSError:
                    time.sleep(0.02)
            else:
                time.sleep(0.02)
        client.request("quit")
        out, _ = process.communicate(timeout=30)
        client.close()
        os.remove(self.home.control) if os.path.exists(self.home.control) else None
        return out.decode()
