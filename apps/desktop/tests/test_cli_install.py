"""The CLI installation as every start of the real binary does it, from a temporary
application folder: the installed tool finds its runtime profile, a missing renderer
changes nothing, and a start killed at any moment never leaves a missing file."""

import os
import random
import signal
import subprocess
import time

from installed_app import TOOL_NAME, AppFolder, setup_profile, write

INSTALL_WARNING = "WARN native_lib: Plotvane CLI installation will be retried on the next launch: "


def test_a_start_installs_a_tool_that_finds_its_runtime_profile(home):
    app = AppFolder(home)
    out = app.run_until_ready()
    assert INSTALL_WARNING not in out
    assert f"INFO native_lib::cli_install: Installed Plotvane CLI at {app.bin}/plotvane" in out
    assert sorted(os.listdir(app.bin)) == ["plotvane", "plotvane-render", "python-runtime.json"]
    with open(os.path.join(app.bin, "python-runtime.json"), "rb") as f:
        first = f.read()
    assert first.decode() == app.expected_runtime_file()
    assert os.readlink(app.link) == os.path.join(app.bin, "plotvane")
    # Run through the user's link, as a terminal would.
    ran = subprocess.run([app.link], capture_output=True, timeout=30)
    assert ran.returncode == 0 and ran.stdout == first
    bootstrapped = os.path.join(home.folders["XDG_DATA_HOME"], "com.harvolin.plotvane", "python", "bootstraps",
                                app.profile_hash, "manifest.json")
    assert os.path.isfile(bootstrapped)

    app.run_until_ready()
    with open(os.path.join(app.bin, "python-runtime.json"), "rb") as f:
        assert f.read() == first, "a second start writes the same bytes"


def test_a_missing_renderer_is_logged_and_changes_nothing_installed(home):
    app = AppFolder(home)
    app.run_until_ready()
    os.remove(os.path.join(app.folder, "plotvane-render"))
    write(os.path.join(app.folder, TOOL_NAME), "#!/bin/sh\necho new\n", 0o755)
    out = app.run_until_ready()
    assert INSTALL_WARNING + "Bundled CLI renderer is missing" in out
    ran = subprocess.run([app.link], capture_output=True, timeout=30)
    assert ran.stdout.decode() == app.expected_runtime_file(), "the old tool is still the installed one"


def test_a_foreign_plotvane_on_the_path_is_left_alone(home):
    app = AppFolder(home)
    write(app.link, "#!/bin/sh\necho mine\n", 0o755)
    out = app.run_until_ready()
    assert INSTALL_WARNING + "Could not add the Plotvane CLI to the user PATH: " in out
    with open(app.link) as f:
        assert f.read() == "#!/bin/sh\necho mine\n"


def test_a_start_killed_during_installation_never_leaves_a_missing_file(home):
    rounds = int(os.environ.get("PLOTVANE_SWEEP_ROUNDS", "6"))
    big = b"#!/bin/sh\n" + b"#" * (24 << 20) + b"\n"
    app = AppFolder(home, tool=big)
    app.run_until_ready()
    tools = {big}
    runtime_files = {app.expected_runtime_file().encode()}
    rng = random.Random(7)
    for i in range(rounds):
        # Each round ships another tool and another profile, so old and new differ.
        tool = b"#!/bin/sh\n" + bytes([65 + i % 26]) * (24 << 20) + b"\n"
        write(os.path.join(app.folder, TOOL_NAME), tool, 0o755)
        tools.add(tool)
        app.profile_hash = setup_profile(os.path.join(app.resources, "python-runtime", "x86_64"), note=f"# {i}\n")
        runtime_files.add(app.expected_runtime_file().encode())
        process = app.start()
        time.sleep(rng.uniform(0.0, 0.25))
        process.send_signal(signal.SIGKILL)
        process.communicate()
        if os.path.exists(home.control):
            os.remove(home.control)
        with open(os.path.join(app.bin, "plotvane"), "rb") as f:
            assert f.read() in tools
        with open(os.path.join(app.bin, "python-runtime.json"), "rb") as f:
            assert f.read() in runtime_files
