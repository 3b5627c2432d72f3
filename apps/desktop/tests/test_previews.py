"""Preview windows of the real binary: from a path in the scope, or from document bytes
written to a private folder that the window removes when it is destroyed."""

import os
import stat
import time

OUTSIDE = "File is outside the native filesystem scope; select it in the file picker"
ONLY_JEX = "Only JEX documents can be previewed"


def previews(home):
    tmp = home.folders["TMPDIR"]
    return sorted(n for n in os.listdir(tmp) if n.startswith("plotvane-preview-"))


def new_windows(client, before):
    return {label: w for label, w in client.windows().items() if label not in before}


def bytes_preview(client, body, name=None, headers=None):
    headers = list(headers or [])
    if name is not None:
        headers.append(["x-plotvane-filename", name])
    return client.invoke("open_file_preview_bytes", headers=headers, body=body, timeout=30)


def wait_gone(path, timeout=5.0):
    deadline = time.monotonic() + timeout
    while os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    return not os.path.exists(path)


def test_path_previews_open_only_jex_files_in_the_scope_and_remove_nothing(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "d d"
    docs.mkdir()
    for name in ("Plan.JEX", "plan.jex.bak", ".jex"):
        (docs / name).write_bytes(b"x")
    secret = tmp_path / "secret.jex"
    secret.write_bytes(b"x")
    c.request("pick", path=str(docs))
    before = set(c.windows())

    reply = c.invoke("open_file_preview", {"filePath": str(docs / "Plan.JEX")}, timeout=30)
    assert reply["ok"] and reply["value"] is None, reply
    (label, window), = new_windows(c, before).items()
    assert label.startswith("window-")
    expected = "preview?filePath=" + str(docs / "Plan.JEX").replace("/", "%2F").replace(" ", "+")
    assert window["url"].endswith(expected), window["url"]

    for path, error in ((docs / "plan.jex.bak", ONLY_JEX), (docs / ".jex", ONLY_JEX), (secret, OUTSIDE)):
        reply = c.invoke("open_file_preview", {"filePath": str(path)}, timeout=30)
        assert not reply["ok"] and reply["error"] == error, (path, reply)
    assert set(new_windows(c, before)) == {label}, "no window for a refused preview"

    assert c.request("close", window=label)["ok"]
    deadline = time.monotonic() + 5
    while label in c.windows() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert label not in c.windows()
    assert (docs / "Plan.JEX").read_bytes() == b"x", "closing a path preview removes nothing"


def test_bytes_previews_get_private_folders_that_their_windows_remove(launch, home):
    c = launch().client
    before = set(c.windows())
    reply = bytes_preview(c, b"first", "plans%2FPLAN.JEX")
    assert reply["ok"] and reply["value"] is None, reply
    reply = bytes_preview(c, b"second", "plans%2FPLAN.JEX")
    assert reply["ok"], reply
    folders = previews(home)
    assert len(folders) == 2, "the same name gets two folders"
    tmp = home.folders["TMPDIR"]
    for folder in folders:
        assert len(folder) == len("plotvane-preview-") + 16
        int(folder[-16:], 16)
        path = os.path.join(tmp, folder)
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o700
        assert os.listdir(path) == ["PLAN.JEX"]
        assert stat.S_IMODE(os.stat(os.path.join(path, "PLAN.JEX")).st_mode) == 0o600
    contents = sorted(open(os.path.join(tmp, f, "PLAN.JEX"), "rb").read() for f in folders)
    assert contents == [b"first", b"second"]

    opened = new_windows(c, before)
    assert len(opened) == 2
    by_folder = {}
    for label, window in opened.items():
        for folder in folders:
            if folder in window["url"]:
                by_folder[folder] = label
    assert sorted(by_folder) == folders, opened
    # The document is readable through the scope, as the preview page reads it.
    document = os.path.join(tmp, folders[0], "PLAN.JEX")
    read = c.invoke("fs_read_binary", {"filePath": document}, timeout=30)
    assert read["ok"] and read["body"] in (b"first", b"second")

    assert c.request("close", window=by_folder[folders[0]])["ok"]
    assert wait_gone(os.path.join(tmp, folders[0])), "destroying the window removes its folder"
    assert previews(home) == [folders[1]]


def test_bytes_preview_refusals_leave_no_folder(launch, home):
    c = launch().client
    before = set(c.windows())
    cases = [
        (None, None, "Expected document bytes"),  # a JSON body, checked before the header
        (b"x", None, "Missing document name"),
        (b"x", "pl\u00e4n.jex", "Missing document name"),
        (b"x", "", ONLY_JEX),
        (b"x", "plan.jex.bak", ONLY_JEX),
        (b"x", "plan%00.jex", "Invalid argument (os error 22)"),
    ]
    for body, name, error in cases:
        reply = bytes_preview(c, body, name)
        assert not reply["ok"] and reply["error"] == error, (name, reply)
    assert previews(home) == []
    assert new_windows(c, before) == {}

    # Another header's case does not matter, and an empty body is an empty document.
    reply = bytes_preview(c, b"", headers=[["X-Plotvane-Filename", "empty.jex"]])
    assert reply["ok"], reply
    (folder,) = previews(home)
    assert open(os.path.join(home.folders["TMPDIR"], folder, "empty.jex"), "rb").read() == b""
