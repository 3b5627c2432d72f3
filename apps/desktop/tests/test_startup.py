"""Start-up of the real binary: the main window, the helper role, single instance and
the launch-argument rule."""

import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from support.desktop import BINARY, Client


def files_under(root):
    out = []
    for folder, _dirs, files in os.walk(root):
        out += [os.path.join(folder, name) for name in files]
    return out


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return predicate()


def test_main_window_exists_at_its_configured_size(launch):
    desktop = launch()
    main = desktop.client.windows()["main"]
    assert (main["width"], main["height"]) == (1400, 900)
    assert (main["minWidth"], main["minHeight"]) == (800, 600)
    assert main["title"] == ""
    assert main["url"].endswith("/index.html")
    assert main["webviews"] == ["main"]


@pytest.mark.parametrize("argv", [
    ["Plotvane", "--type=gpu-process"],
    ["Plotvane", "--type="],
    ["Plotvane", "--enable-x", "--type=renderer", "plan.jex"],
    ["--type=utility", "plan.jex"],  # the program position counts too
])
def test_a_type_switch_makes_a_helper_that_exits_at_once_creating_nothing(home, argv):
    before = sorted(files_under(home.root))
    done = subprocess.run(argv, executable=BINARY, env=home.env(), cwd=home.root, capture_output=True,
                          timeout=10)
    assert done.returncode == 0
    assert sorted(files_under(home.root)) == before
    assert not os.listdir(home.folders["XDG_RUNTIME_DIR"])
    assert not os.listdir(home.folders["XDG_STATE_HOME"])


@pytest.mark.parametrize("switch", ["--type", "--TYPE=gpu-process", "--typ", "-type=gpu"])
def test_switches_close_to_the_type_switch_start_the_application(launch, switch):
    desktop = launch(switch)
    assert "main" in desktop.client.windows()
    assert desktop.client.request("quit")["ok"]
    assert desktop.wait_exit() == 0


def test_launch_arguments_are_resolved_by_the_argument_rule(launch, home, tmp_path):
    cwd = tmp_path / "work"
    cwd.mkdir()
    args = ["plan.jex", "/abs/drawing.jex", "file:///c/d.jex", "https://x.test/a", "--flag",
            "sub/dir.jex", "C:\\Drawings\\plan.jex", "a\\b.jex"]
    desktop = launch(*args, cwd=str(cwd))
    assert desktop.client.windows()
    assert home.opened_paths() == [
        f"{cwd}/plan.jex", "/abs/drawing.jex", "file:///c/d.jex", "https://x.test/a", f"{cwd}/--flag",
        f"{cwd}/sub/dir.jex", f"{cwd}/C:\\Drawings\\plan.jex", f"{cwd}/a\\b.jex"]


def test_invalid_utf8_in_an_argument_becomes_the_replacement_character(home, launch):
    # subprocess passes bytes through unchanged on POSIX.
    desktop = launch(b"bad-\xff.jex".decode("utf-8", "surrogateescape"))
    assert desktop.client.windows()
    assert home.opened_paths() == [f"{home.root}/bad-\ufffd.jex"]


def test_a_second_launch_hands_its_arguments_to_the_first_and_exits(launch, home, tmp_path):
    first = launch()
    other = tmp_path / "other"
    other.mkdir()
    second = subprocess.run([BINARY, "plan.jex"], env=home.env(), cwd=str(other), capture_output=True,
                            timeout=10)
    assert second.returncode == 0
    assert wait_for(lambda: home.opened_paths()) == [f"{other}/plan.jex"]
    # The first instance is untouched and still has one window.
    assert list(first.client.windows()) == ["main"]


def test_a_lone_deep_link_is_handed_over_twice_at_each_launch(launch, home):
    link = "plotvane://open?drawing=abc"
    first = launch(link)
    assert first.client.windows()
    assert home.opened_paths() == [link, link]
    second = subprocess.run([BINARY, "plotvane://auth?code=1"], env=home.env(), capture_output=True,
                            timeout=10)
    assert second.returncode == 0
    event = first.client.next_event("deep-link://new-url")
    assert event["payload"] == ["plotvane://auth?code=1"]
    assert wait_for(lambda: len(home.opened_paths()) == 4)
    assert home.opened_paths()[2:] == ["plotvane://auth?code=1"] * 2


def test_a_link_among_other_arguments_emits_no_deep_link_event(launch, home):
    first = launch()
    second = subprocess.run([BINARY, "plotvane://a", "plan.jex"], env=home.env(), cwd=home.root,
                            capture_output=True, timeout=10)
    assert second.returncode == 0
    assert wait_for(lambda: len(home.opened_paths()) == 2)
    assert not [e for e in first.client.drain_events() if e["event"] == "deep-link://new-url"]


def test_the_socket_of_a_killed_instance_is_taken_over(launch, home):
    killed = launch()
    killed.process.send_signal(signal.SIGKILL)
    killed.process.wait()
    os.unlink(home.control)  # the control channel is the test's, not the product's
    successor = launch()
    assert successor.client.windows()
    third = subprocess.run([BINARY, "/abs/x.jex"], env=home.env(), capture_output=True, timeout=10)
    assert third.returncode == 0
    assert wait_for(lambda: home.opened_paths() == ["/abs/x.jex"])


def test_a_malformed_hand_over_is_dropped_with_a_warning(launch, home):
    import socket
    first = launch()
    path = os.path.join(home.folders["XDG_RUNTIME_DIR"], "com.harvolin.plotvane", "single-instance.sock")
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(b'{"argv": "not a list", "cwd": "/"}\n')
        assert s.recv(16) == b""
    assert first.client.windows()
    first.client.request("quit")
    assert first.wait_exit() == 0
    # The line goes to standard output and to the log file alike.
    out = first.process.stdout.read().decode()
    with open(os.path.join(home.folders["XDG_STATE_HOME"], "com.harvolin.plotvane", "logs",
                           "Plotvane.log"), encoding="utf-8") as f:
        log = f.read()
    for text in (out, log):
        assert "WARN shell: dropped a malformed second-instance message" in text
    assert home.opened_paths() == []


# The window backend is a module the program opens only for a window: without one, the
# toolkit and its web view are never mapped, nor the image decoder (the start takes the
# default window icon's pixels that the build decoded).
TOOLKIT = re.compile(r"/lib(gtk-3|gdk-3|webkit2gtk-[\d.]+|javascriptcoregtk-[\d.]+|plotvane_window_backend"
                     r"|gdk_pixbuf-2\.0)\.so")
MODULE = "libplotvane_window_backend.so"
INSTALLED = os.environ.get("PLOTVANE_INSTALLED_DESKTOP", "")


def mapped_files(pid):
    with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def window_mode_without_display(home, binary):
    """Starts `binary` asked for a window with no display, waits until it runs headless
    instead, quits it and returns its standard error."""
    env = home.env(PLOTVANE_SHELL="window")
    process = subprocess.Popen([binary], cwd=home.root, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        assert wait_for(lambda: os.path.exists(home.control) or process.poll() is not None, 10)
        assert process.poll() is None, process.communicate()[1].decode()
        Client(home.control).request("quit")
        return process.communicate(timeout=10)[1].decode()
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()


def test_a_headless_process_maps_no_toolkit_library(launch):
    desktop = launch()
    assert desktop.client.windows()
    files = mapped_files(desktop.process.pid)
    assert any("/libc.so" in f for f in files)  # the maps were read
    assert not [f for f in files if TOOLKIT.search(f)]


def skip_without_module(binary):
    if not binary or not os.path.exists(os.path.join(os.path.dirname(os.path.realpath(binary)), MODULE)):
        pytest.skip(f"no window backend beside {binary!r}")


@pytest.mark.parametrize("where", ["build", "installed"])
def test_the_window_mode_finds_the_backend_module_beside_the_program(home, where):
    binary = BINARY if where == "build" else INSTALLED
    skip_without_module(binary)
    # Loaded, its symbols bound: only the display is missing.
    err = window_mode_without_display(home, binary)
    assert "Plotvane: no window backend (no display can be opened); running headless" in err.splitlines()


def test_a_missing_backend_module_is_named_in_window_mode(home):
    skip_without_module(BINARY)
    folder = os.path.join(home.root, "app")
    os.makedirs(folder)
    lone = os.path.join(folder, "Plotvane")
    shutil.copy2(BINARY, lone)
    err = window_mode_without_display(home, lone)
    assert (f"Plotvane: no window backend (the window backend cannot be loaded: {folder}/{MODULE}: "
            "cannot open shared object file: No such file or directory); running headless") in err.splitlines()
