"""A private keyring for the tests that drive Plotvane: a D-Bus session with an unlocked
gnome-keyring, started through the platform's wrapper and kept alive for one test, plus
the platform's secret helper, a second program that reaches the same store."""

import json
import os
import subprocess

from support.desktop import BINARY

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.normpath(os.path.join(HERE, "..", "..", "..", "packages", "platform", "tests",
                                        "run_with_keyring.sh"))
SERVICE = "com.harvolin.plotvane"
ACCOUNT = "bearer-token"


def secret_tool():
    return os.path.normpath(os.path.join(os.path.dirname(BINARY), "..", "..", "packages", "platform",
                                         "helpers", "platform_secret_tool"))


class PrivateKeyring:
    """Runs the wrapper around a shell that prints its bus address and waits on stdin."""

    def __init__(self):
        self.process = subprocess.Popen(
            [WRAPPER, "/bin/sh", "-c", 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            self.close()
            raise RuntimeError("the private keyring did not start")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def tool(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(self.env())
        return subprocess.run([secret_tool(), *args], env=env, capture_output=True, text=True, timeout=30)

    def load(self):
        """The stored token, None when absent."""
        result = self.tool("load", SERVICE, ACCOUNT)
        assert result.returncode == 0, result.stdout
        return None if result.stdout == "absent" else result.stdout

    def persist(self, token):
        result = self.tool("persist-token", SERVICE, ACCOUNT, token)
        assert result.returncode == 0, result.stdout + result.stderr

    def store_bytes(self, data):
        result = self.tool("store-hex", SERVICE, ACCOUNT, data.hex())
        assert result.returncode == 0, result.stderr

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def compact(value):
    """The compact JSON text of a parsed answer, key order kept."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def log_text(home):
    path = os.path.join(home.folders["XDG_STATE_HOME"], "com.harvolin.plotvane", "logs", "Plotvane.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()
