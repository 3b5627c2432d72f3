"""The real window: a build of Plotvane whose front end is tests/window/page runs under
Xvfb (started here), its page calls native commands through the web view's IPC and
writes its verdicts through fs_write_binary; the test reads them and keeps a screenshot
of the screen as an artifact (PLOTVANE_WINDOW_ARTIFACTS)."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from support.desktop import Home  # noqa: E402

BINARY = os.environ.get("PLOTVANE_WINDOW_TEST_BINARY", "")
# The shipped build, whose front end is the placeholder page in apps/desktop/dist.
SHIPPED = os.environ.get("PLOTVANE_WINDOW_SHIPPED_BINARY", "")
ARTIFACTS = os.environ.get("PLOTVANE_WINDOW_ARTIFACTS", "")

pytestmark = pytest.mark.skipif(not BINARY, reason="PLOTVANE_WINDOW_TEST_BINARY names no binary")


def start_xvfb():
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is not installed")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                               "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        pytest.fail("Xvfb did not start")
    return server, ":" + number.decode().strip()


def read_xwd(path):
    """(width, height, rows of 0xRRGGBB ints) of a 24/32-bit ZPixmap XWD file."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _version, _format, _depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    assert bits_per_pixel in (24, 32), bits_per_pixel
    step = bits_per_pixel // 8
    offset = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        pixels = [line[i:i + step] for i in range(0, width * step, step)]
        if byte_order == 0:  # least significant byte first: B, G, R(, pad)
            rows.append([p[2] << 16 | p[1] << 8 | p[0] for p in pixels])
        else:
            rows.append([p[-3] << 16 | p[-2] << 8 | p[-1] for p in pixels])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + b"".join(struct.pack(">I", p)[1:] for p in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def run_app(home, display, sandbox, binary=None):
    env = home.env(DISPLAY=display, PATH=home.bin + ":" + os.environ.get("PATH", ""), PLOTVANE_SHELL="window", GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   # Software rendering: Xvfb has no GPU.
                   LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   WEBKIT_DISABLE_DMABUF_RENDERER="1")
    env.pop("PLOTVANE_SHELL_CONTROL", None)
    if not sandbox:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    log = open(os.path.join(home.root, "app-%s.log" % ("sandbox" if sandbox else "nosandbox")), "w+b")
    app = subprocess.Popen([binary or BINARY], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=home.root,
                           start_new_session=True)
    return app, log


def wait_for(path, app, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            time.sleep(0.2)
            return True
        if app.poll() is not None:
            return False
        time.sleep(0.1)
    return False


def screen_colours(display, shot, png):
    """How many colours a screenshot of the whole screen holds (sampled every 8th pixel);
    the bare Xvfb screen has two."""
    subprocess.run(["xwd", "-root", "-silent", "-display", display, "-out", shot], check=True, timeout=30)
    width, height, rows = read_xwd(shot)
    write_png(png, width, height, rows)
    return len({p for row in rows[::8] for p in row[::8]})


def wait_for_painted_screen(display, app, shot, png, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and app.poll() is None:
        if screen_colours(display, shot, png) > 2:
            return True
        time.sleep(0.25)
    return False


def stop(app):
    if app.poll() is None:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()


def test_the_page_in_the_real_window_reaches_native_commands():
    root = tempfile.mkdtemp(prefix="pvw-")
    home = Home(root)
    artifacts = ARTIFACTS or os.path.join(root, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    verdict_file = os.path.join(home.data_dir, "user-storage", "Plotvane", "e2e-verdicts.json")
    # A stand-in for the system's opener records what it is handed.
    home.bin = os.path.join(root, "bin")
    os.makedirs(home.bin)
    opened = os.path.join(root, "opened.txt")
    with open(os.path.join(home.bin, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s|%s\\n" "$#" "$1" >> "' + opened + '"\n')
    os.chmod(os.path.join(home.bin, "xdg-open"), 0o755)
    server, display = start_xvfb()
    app = None
    try:
        app, log = run_app(home, display, sandbox=True)
        if not wait_for(verdict_file, app, 45):
            log.seek(0)
            output = log.read().decode(errors="replace")
            stop(app)
            # Containers often cannot give the web process its sandbox (user namespaces);
            # the test, never the product, then runs without it.
            print("note: the web process sandbox could not start here; running the test without it.\n"
                  "first run's output:\n" + output[-4000:])
            app, log = run_app(home, display, sandbox=False)
            assert wait_for(verdict_file, app, 60), _output(log)
        with open(verdict_file, encoding="utf-8") as f:
            result = json.load(f)
        shot = os.path.join(artifacts, "window.xwd")
        assert wait_for_painted_screen(display, app, shot, os.path.join(artifacts, "window.png"), 10), \
            "the screenshot is blank"
        failed = {k: v for k, v in result["verdicts"].items() if not v["ok"]}
        assert not failed, json.dumps(failed, indent=1) + "\n" + _output(log)
        assert set(result["verdicts"]) >= {
            "script_api_present", "safe_area_insets", "unknown_command", "wrong_typed_argument", "rejection_kind",
            "plugin_fs_stat_refused", "raw_body_written", "raw_body_read_back", "frame_refused", "origin"}
        assert result["href"].endswith("/index.html") or result["href"].endswith("/")
        with open(os.path.join(home.data_dir, "user-storage", "Plotvane", "e2e.bin"), "rb") as f:
            data = f.read()
        assert len(data) == 70000 and data[:2] == b"\x00\xff"
        # Links: target "_blank" and Ctrl held go to the system's opener; a file link
        # to a new window goes nowhere, and the page stays.
        if shutil.which("xdotool"):
            xdo = ["xdotool"]
            x, y = result["layout"]["file"]
            subprocess.run(xdo + ["mousemove", str(x), str(y), "click", "1"], env={"DISPLAY": display}, check=True)
            x, y = result["layout"]["blank"]
            subprocess.run(xdo + ["mousemove", str(x), str(y), "click", "1"], env={"DISPLAY": display}, check=True)
            x, y = result["layout"]["held"]
            subprocess.run(xdo + ["mousemove", str(x), str(y), "keydown", "ctrl", "click", "1", "keyup", "ctrl"],
                           env={"DISPLAY": display}, check=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and (
                    not os.path.exists(opened) or len(open(opened).read().splitlines()) < 2):
                time.sleep(0.1)
            assert os.path.exists(opened), _output(log)
            with open(opened) as f:
                assert f.read().splitlines() == ["1|https://example.test/blank?x=1", "1|mailto:someone@example.test"]
        else:
            print("note: xdotool is not installed; the link clicks are not checked")
        # A second launch hands a sign-in link over; the page gets the event it listens for.
        event_file = os.path.join(home.data_dir, "user-storage", "Plotvane", "e2e-event.json")
        env = home.env(DISPLAY=display)
        env.pop("PLOTVANE_SHELL_CONTROL", None)
        second = subprocess.run([BINARY, "plotvane://auth/callback?code=e2e"], env=env, cwd=home.root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        assert second.returncode == 0
        assert wait_for(event_file, app, 20), _output(log)
        with open(event_file, encoding="utf-8") as f:
            event = json.load(f)
        assert event == {"event": "auth-callback", "payload": None, "links": ["plotvane://auth/callback?code=e2e"]}
    finally:
        if app is not None:
            stop(app)
        server.terminate()
        server.wait(10)
        shutil.rmtree(root, ignore_errors=True)


@pytest.mark.skipif(not SHIPPED, reason="PLOTVANE_WINDOW_SHIPPED_BINARY names no binary")
def test_the_shipped_placeholder_page_is_not_blank():
    # The main window is transparent: a page that paints no background of its own shows
    # only the backdrop, so the placeholder must paint one for its line to be seen.
    root = tempfile.mkdtemp(prefix="pvp-")
    home = Home(root)
    artifacts = ARTIFACTS or os.path.join(root, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    shot = os.path.join(artifacts, "placeholder.xwd")
    png = os.path.join(artifacts, "placeholder.png")
    home.bin = os.path.join(root, "bin")
    os.makedirs(home.bin)
    server, display = start_xvfb()
    app = None
    try:
        app, log = run_app(home, display, sandbox=True, binary=SHIPPED)
        if not wait_for_painted_screen(display, app, shot, png, 30):
            stop(app)
            app, log = run_app(home, display, sandbox=False, binary=SHIPPED)
            assert wait_for_painted_screen(display, app, shot, png, 45), \
                "the placeholder window stayed blank\n" + _output(log)
    finally:
        if app is not None:
            stop(app)
        server.terminate()
        server.wait(10)
        shutil.rmtree(root, ignore_errors=True)


def _output(log):
    log.seek(0)
    return log.read().decode(errors="replace")[-4000:]
