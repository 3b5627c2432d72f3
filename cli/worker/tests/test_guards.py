"""The in-process guards, each case in a fresh interpreter (guards last for the process)."""

import textwrap

import pytest

from conftest import run_child

BLOCKED = ("PermissionError", "This operation is blocked in the remote Python sandbox.")
SOCKET = ("PermissionError", "Network sockets are blocked in the remote Python sandbox.")
SENSITIVE = ("PermissionError", "Reading sensitive host paths is blocked in the remote Python sandbox.")


def import_blocked(root):
    return ("ModuleNotFoundError", f"Importing {root} is blocked in the remote Python sandbox.")


PRELUDE = """
import json, os, sys, shutil, pathlib, subprocess
{before}
import sandbox_guards
sandbox_guards.install_sandbox_guards()
sandbox_guards.install_sensitive_path_guards()
def act():
{action}
try:
    value = act()
    print(json.dumps({{"ok": value}}))
except BaseException as exc:
    print(json.dumps({{"error": [type(exc).__name__, str(exc)], "name": getattr(exc, "name", None)}}))
"""

CASES = {
    "import httpx": ("", "import httpx", import_blocked("httpx")),
    "import boto3.session": ("", "import boto3.session", import_blocked("boto3")),
    "import_module websockets": ("", "import importlib; importlib.import_module('websockets')",
                                 import_blocked("websockets")),
    "relative-looking name": ("", "__import__('..smtplib.x')", import_blocked("smtplib")),
    "library loaded before the guards": (
        "import botocore", "assert 'botocore' not in sys.modules\nimport botocore",
        import_blocked("botocore")),
    "reload": ("", "import importlib, json as j; importlib.reload(j)", BLOCKED),
    "getaddrinfo": ("", "import socket; socket.getaddrinfo('localhost', 80)", BLOCKED),
    "create_connection": ("", "import socket; socket.create_connection(('127.0.0.1', 9))", BLOCKED),
    "socket connect": ("", "import socket; socket.socket().connect(('127.0.0.1', 9))", SOCKET),
    "socket sendall": ("", "import socket; socket.socket().sendall(b'x')", SOCKET),
    "socket loaded before the guards": ("import socket", "socket.socket().connect(('127.0.0.1', 9))", SOCKET),
    "requests send": ("", "import requests; requests.get('http://127.0.0.1:9/')", BLOCKED),
    "requests loaded before the guards": (
        "import requests", "requests.get('http://127.0.0.1:9/')", BLOCKED),
    # ftplib would fail on the blocked socket call anyway: look at the patch itself.
    "ftp connect": ("", "import ftplib; return [ftplib.FTP.connect.__name__, ftplib.FTP_TLS.connect.__name__]",
                    ["_blocked", "_blocked"]),
    "ftp loaded before the guards": (
        "import ftplib", "from ftplib import FTP_TLS; return FTP_TLS.connect.__name__", "_blocked"),
    "process pool": ("", "import multiprocessing; multiprocessing.Pool(2)", BLOCKED),
    "multiprocessing loaded before the guards": (
        "import multiprocessing.pool", "multiprocessing.pool.Pool(2)", BLOCKED),
    "pool class": ("", "import multiprocessing.pool; multiprocessing.pool.Pool(2)", BLOCKED),
    "process start": ("", "import multiprocessing; multiprocessing.Process(target=print).start()",
                      BLOCKED),
    "process pool executor": (
        "", "import concurrent.futures as f; f.ProcessPoolExecutor(1).submit(abs, -1).result()",
        BLOCKED),
    "thread pool works": (
        "", "from multiprocessing.pool import ThreadPool\n"
            "import concurrent.futures as f\n"
            "with ThreadPool(2) as p: a = p.map(abs, [-1, -2])\n"
            "return a + [f.ThreadPoolExecutor(1).submit(abs, -3).result()]", [1, 2, 3]),
    "shell command": ("", "subprocess.run('echo hi', shell=True)", BLOCKED),
    "shell string": ("", "subprocess.run('echo')", BLOCKED),
    "python interpreter": ("", "subprocess.run([sys.executable, '-c', 'pass'])", BLOCKED),
    "program on the path": ("", "subprocess.run(['echo', 'hi'])", BLOCKED),
    "os.system": ("", "os.system('true')", BLOCKED),
    "os.fork": ("", "os.fork()", BLOCKED),
    "os.posix_spawn": ("", "os.posix_spawn('/bin/true', ['true'], {})", BLOCKED),
    # subprocess is patched when it is loaded: here it is loaded after the guards.
    "program on the path, subprocess loaded later": (
        "del sys.modules['subprocess'], subprocess", "import subprocess\nsubprocess.run(['echo', 'hi'])",
        BLOCKED),
    "shipped ffmpeg runs, subprocess loaded later": (
        "import imageio_ffmpeg\ndel sys.modules['subprocess'], subprocess",
        "import subprocess\nreturn subprocess.run([imageio_ffmpeg.get_ffmpeg_exe(), '-version'],"
        " capture_output=True, text=True).stdout", "ffmpeg stand-in -version\n"),
    "shipped ffmpeg runs": (
        "import imageio_ffmpeg",
        "return subprocess.run([imageio_ffmpeg.get_ffmpeg_exe(), '-version'], capture_output=True,"
        " text=True, preexec_fn=os.setpgrp).stdout", "ffmpeg stand-in -version\n"),
    "ffmpeg with another preexec_fn": (
        "import imageio_ffmpeg",
        "subprocess.run([imageio_ffmpeg.get_ffmpeg_exe()], preexec_fn=lambda: None)", BLOCKED),
    "ffmpeg copied into the workspace": (
        "import imageio_ffmpeg",
        "shutil.copy(imageio_ffmpeg.get_ffmpeg_exe(), 'ffmpeg')\nos.chmod('ffmpeg', 0o755)\n"
        "subprocess.run([os.path.abspath('ffmpeg')])", BLOCKED),
    "/etc/passwd": ("", "open('/etc/passwd').read()", SENSITIVE),
    "os.open /etc/hostname": ("", "os.open('/etc/hostname', os.O_RDONLY)", SENSITIVE),
    "listing /proc": ("", "os.listdir('/proc')", SENSITIVE),
    "iterating /sys": ("", "list(pathlib.Path('/sys/kernel').iterdir())", SENSITIVE),
    "link to a sensitive file": ("", "os.symlink('/etc/shadow', 'x')", SENSITIVE),
    "a link to /etc/passwd": ("", "open(os.path.join(os.environ['LINKS'], 'pw')).read()",
                              SENSITIVE),
    "other /etc files open": ("", "return len(open('/etc/os-release').read()) > 0", True),
    "rmtree of a nested folder": (
        "", "os.makedirs('a/b/c')\nopen('a/b/c/f', 'w').write('x')\nopen('a/g', 'w').write('y')\n"
            "shutil.rmtree('a')\nreturn os.path.exists('a')", False),
    "dir_fd into a sensitive folder": (
        "", "fd = os.open('/etc', os.O_RDONLY)\nos.open('passwd', os.O_RDONLY, dir_fd=fd)", SENSITIVE),
}


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_guard(tmp, case):
    before, action, expected = CASES[case]
    links = tmp / "links"
    links.mkdir()
    (links / "pw").symlink_to("/etc/passwd")
    code = PRELUDE.format(before=before, action=textwrap.indent(action, "    "))
    got = run_child(code, tmp, env={"LINKS": str(links)})
    if isinstance(expected, tuple):
        assert got.get("error") == list(expected), got
        if expected[0] == "ModuleNotFoundError":
            assert got["name"] == expected[1].split()[1]
    else:
        assert got == {"ok": expected}


def test_a_library_that_is_missing_skips_only_its_own_guard(tmp):
    fake = tmp / "fake"
    (fake / "requests").mkdir(parents=True)
    (fake / "requests" / "__init__.py").write_text("raise ImportError('requests is not here')\n")
    code = PRELUDE.format(before=f"sys.path.insert(0, {str(fake)!r})",
                          action="    import socket; socket.getaddrinfo('localhost', 80)")
    assert run_child(code, tmp)["error"] == list(BLOCKED)
    code = PRELUDE.format(before=f"sys.path.insert(0, {str(fake)!r})",
                          action="    os.system('true')")
    assert run_child(code, tmp)["error"] == list(BLOCKED)


def test_sensitive_path_check_by_value(tmp):
    code = """
import json, sandbox_guards as s
print(json.dumps([s.is_sensitive_system_path(p) for p in
    (3, None, b"/etc/passwd", "/etc/passwd", "/proc", "/proc/1/environ", "/sys/x", "/etc/os-release",
     "/procx", "/etc/../etc/shadow")]))
"""
    assert run_child(code, tmp) == [False, False, True, True, True, True, True, False, False, True]
