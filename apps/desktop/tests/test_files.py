"""The file commands, the drawing save, file grants and recent documents of the real
binary over the control channel."""

import hashlib
import json
import os
import subprocess
import sys
import time

import pytest

from keyring_session import compact, log_text

OUTSIDE = "File is outside the native filesystem scope; select it in the file picker"
ENOENT = "No such file or directory (os error 2)"


def call(client, cmd, **args):
    reply = client.invoke(cmd, args, timeout=30)
    assert reply["ok"], reply
    return compact(reply["value"])


def rejected(client, cmd, **args):
    reply = client.invoke(cmd, args, timeout=30)
    assert not reply["ok"], reply
    return reply["error"]


def fail(error):
    return compact({"success": False, "error": error})


OK = '{"success":true}'


def error_lines(home):
    return [line.split(" ", 1)[1] for line in log_text(home).splitlines() if "native_lib::fs_commands" in line]


def test_file_commands_answer_their_records_and_log_their_failures(launch, home):
    app = launch()
    c = app.client
    data = home.data_dir
    store = os.path.join(data, "user-storage", "Plotvane")
    assert call(c, "get_app_support_path") == compact({"success": True, "path": store})
    assert not os.path.exists(store), "the folder is not created"

    assert call(c, "fs_mkdir", dirPath=os.path.join(store, "a", "b")) == fail(ENOENT)
    assert call(c, "fs_mkdir", dirPath=os.path.join(store, "a", "b"), options={"recursive": True}) == OK
    assert call(c, "fs_mkdir", dirPath=os.path.join(store, "a", "b"), options={"recursive": True}) == OK
    assert call(c, "fs_mkdir", dirPath=os.path.join(store, "a", "b")) == fail("File exists (os error 17)")
    assert call(c, "fs_mkdir", dirPath=os.path.join(store, "a", "..", "..", "..", "..", "x"),
                options={"recursive": True}) == fail(OUTSIDE)

    target = os.path.join(store, "a", "doc.jex")
    assert call(c, "fs_write_file", filePath="file://" + target, data=[0, 1, 255]) == OK
    assert open(target, "rb").read() == b"\x00\x01\xff"
    assert sorted(os.listdir(os.path.dirname(target))) == ["b", "doc.jex"], "no temporary file is left"
    assert call(c, "fs_read_file", filePath=target) == '{"success":true,"data":[0,1,255]}'
    assert call(c, "fs_write_file", filePath=os.path.join(store, "empty.txt"), data=[]) == OK
    assert call(c, "fs_read_file", filePath=os.path.join(store, "empty.txt")) == '{"success":true,"data":[]}'
    assert call(c, "fs_exists", filePath="  file://" + target + " ") == "true"

    os.utime(target, ns=(0, 500_000_000))
    answer = json.loads(call(c, "fs_stat", filePath=target, canonicalize=True))
    assert list(answer) == ["success", "stats"]
    assert list(answer["stats"]) == ["size", "isDirectory", "isFile", "mtime", "ctime", "canonicalPath"]
    assert answer["stats"]["mtime"] == "1970-01-01T00:00:00.500Z"
    assert answer["stats"]["canonicalPath"] == os.path.realpath(target)
    assert (answer["stats"]["size"], answer["stats"]["isDirectory"], answer["stats"]["isFile"]) == (3, False, True)
    assert "canonicalPath" not in json.loads(call(c, "fs_stat", filePath=target))["stats"]

    os.symlink(os.path.join(store, "a", "b"), os.path.join(store, "a", "link"))
    items = json.loads(call(c, "fs_readdir", dirPath=os.path.join(store, "a")))["items"]
    assert sorted((i["name"], i["isDirectory"], i["isFile"]) for i in items) == [
        ("b", True, False), ("doc.jex", False, True), ("link", False, False)]
    assert call(c, "fs_readdir", dirPath=os.path.join(store, "a", "b")) == '{"success":true,"items":[]}'

    missing = os.path.join(store, "missing.jex")
    assert call(c, "fs_stat", filePath=missing) == fail(ENOENT)
    assert call(c, "fs_read_file", filePath=missing) == fail(ENOENT)
    assert call(c, "fs_unlink", filePath=missing) == fail(ENOENT)
    assert call(c, "fs_rename", oldPath=target, newPath=os.path.join(store, "moved.jex")) == OK
    # The link goes, its target stays.
    assert call(c, "fs_rmdir", dirPath=os.path.join(store, "a", "link")) == OK
    assert os.path.isdir(os.path.join(store, "a", "b"))
    assert call(c, "fs_rmdir", dirPath=os.path.join(store, "a")) == OK
    assert not os.path.exists(os.path.join(store, "a"))

    app.client.request("quit")
    app.wait_exit()
    assert error_lines(home) == [
        "ERROR native_lib::fs_commands: Error getting file stats: " + ENOENT,
        "ERROR native_lib::fs_commands: Error deleting file: " + ENOENT,
    ]


def test_paths_outside_the_scope_and_the_state_files_are_refused(launch, home, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_bytes(b"private")
    app = launch()
    c = app.client
    grants = os.path.join(home.data_dir, "local-file-grants.json")
    os.makedirs(home.data_dir, exist_ok=True)
    with open(grants, "w") as f:
        f.write("[]")
    assert call(c, "fs_exists", filePath=str(secret)) == "false"
    assert call(c, "fs_read_file", filePath=str(secret)) == fail(OUTSIDE)
    assert call(c, "fs_write_file", filePath=str(secret), data=[1]) == fail(OUTSIDE)
    assert call(c, "fs_unlink", filePath=str(secret)) == fail(OUTSIDE)
    assert call(c, "fs_unlink", filePath=grants) == fail(OUTSIDE)
    assert call(c, "fs_write_file", filePath=grants, data=[1]) == fail(OUTSIDE)
    assert call(c, "fs_rename", oldPath=grants, newPath=grants + ".old") == fail(OUTSIDE)
    assert call(c, "fs_rmdir", dirPath=home.data_dir) == fail(OUTSIDE)
    # A link inside the data folder is judged by its target.
    os.symlink(str(secret), os.path.join(home.data_dir, "peek.txt"))
    assert call(c, "fs_read_file", filePath=os.path.join(home.data_dir, "peek.txt")) == fail(OUTSIDE)
    assert call(c, "fs_read_drawings_metadata", drawingsPath=str(tmp_path)) == \
        compact({"success": False, "drawings": [], "error": OUTSIDE})
    assert secret.read_bytes() == b"private" and open(grants).read() == "[]"

    c.request("pick", path=str(secret))  # picked in a dialog: reachable from now on
    assert call(c, "fs_read_file", filePath=str(secret)) == compact({"success": True, "data": list(b"private")})
    app.client.request("quit")
    app.wait_exit()
    lines = error_lines(home)
    assert "ERROR native_lib::fs_commands: Error reading file: " + OUTSIDE in lines
    assert "ERROR native_lib::fs_commands: Error deleting file: " + OUTSIDE in lines


def test_drawing_metadata_skips_links_blank_and_missing_meta_files(launch, home):
    app = launch()
    c = app.client
    root = os.path.join(home.data_dir, "user-storage", "Plotvane", "drawings")
    for name, meta in (("valid", '  {"id":"d1","n":[1,2]} \n'), ("blank", " \n"), ("none", None), ("bad", "{x"),
                       ("deep", "[" * 100_000 + "]" * 100_000)):
        os.makedirs(os.path.join(root, name))
        if meta is not None:
            with open(os.path.join(root, name, "meta.json"), "w") as f:
                f.write(meta)
    os.symlink(os.path.join(root, "valid"), os.path.join(root, "linked"))
    assert call(c, "fs_read_drawings_metadata", drawingsPath=root) == \
        '{"success":true,"drawings":[{"id":"d1","n":[1,2]}]}'
    assert call(c, "fs_read_drawings_metadata", drawingsPath="file://" + root) == \
        compact({"success": False, "drawings": [], "error": "Path does not exist or is not a directory"})


def test_disk_space_matches_the_longest_mount_point_and_never_a_partial_name(launch, home):
    app = launch()
    c = app.client
    root = json.loads(call(c, "get_disk_space"))
    assert list(root) == ["success", "path", "platform", "freeBytes", "totalBytes", "freeMB", "totalMB"]
    assert (root["success"], root["path"], root["platform"]) == (True, "/", "linux")
    assert root["totalMB"] == root["totalBytes"] // 1048576
    os.makedirs(home.data_dir, exist_ok=True)
    inside = json.loads(call(c, "get_disk_space", path=home.data_dir))
    assert inside["success"] and inside["path"] == home.data_dir
    assert call(c, "get_disk_space", path="/etc") == \
        compact({"success": False, "path": "/etc", "platform": "linux", "error": OUTSIDE})


def hold_lock(path):
    """A second process holding the drawing lock until its stdin closes."""
    code = ("import fcntl,sys\nf=open(sys.argv[1],'a+')\nfcntl.flock(f,fcntl.LOCK_EX)\n"
            "print('locked',flush=True)\nsys.stdin.read()\n")
    holder = subprocess.Popen([sys.executable, "-c", code, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert holder.stdout.readline() == b"locked\n"
    return holder


def wait_for_lock_waiter(path, timeout=20):
    """Until some process waits in flock for `path` (a "->" line of /proc/locks)."""
    suffix = f":{os.stat(path).st_ino} "
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open("/proc/locks") as locks:
            if any(" -> FLOCK" in line and suffix in line for line in locks):
                return
        time.sleep(0.01)
    raise AssertionError(f"nothing waited for the lock {path}")


def test_a_save_waits_for_another_process_holding_the_drawing_lock(launch, home):
    app = launch()
    c = app.client
    folder = os.path.join(home.data_dir, "user-storage")
    os.makedirs(folder)
    target = os.path.join(folder, "Plan.JEX")
    with open(target, "wb") as f:
        f.write(b"old")
    holder = hold_lock(target + ".plotvane-lock")
    digest = hashlib.sha256(b"old").hexdigest()
    pending = c.send("invoke", cmd="save_native_drawing", window="main",
                     args={"filePath": target, "data": list(b"new"), "expectedHash": digest,
                           "allowOverwrite": False})
    wait_for_lock_waiter(target + ".plotvane-lock")
    assert open(target, "rb").read() == b"old", "the save waits for the lock"
    holder.stdin.close()
    holder.wait()
    reply = c.wait(pending)
    assert reply["ok"] and compact(reply["value"]) == OK
    assert open(target, "rb").read() == b"new"
    assert sorted(os.listdir(folder)) == ["Plan.JEX", "Plan.JEX.plotvane-lock"]
    assert call(c, "save_native_drawing", filePath=target, data=list(b"x"), expectedHash=digest.upper(),
                allowOverwrite=True) == fail("The drawing changed on disk.")
    assert call(c, "save_native_drawing", filePath="/etc/x.jex", data=[1], allowOverwrite=True) == fail(OUTSIDE)
    # A name ending in a blank, given as a file URL, is saved under that very name.
    assert call(c, "save_native_drawing", filePath="file://" + folder + "/trail.jex%20", data=[7],
                allowOverwrite=False) == OK
    assert open(os.path.join(folder, "trail.jex "), "rb").read() == b"\x07"
    assert not os.path.exists(os.path.join(folder, "trail.jex"))
    assert call(c, "save_native_drawing", filePath="/etc/x.jex", data=[], allowOverwrite=True) == \
        fail("Cannot save an empty drawing payload")


def jex(folder, name):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"drawing")
    return path


def test_a_huge_path_is_refused_where_it_is_read_and_holds_up_no_one(launch, home):
    app = launch()
    huge = "/tmp/" + "a/" * (8 << 20)  # 16 MiB of path components
    other = app.connect()
    cases = [("fs_exists", "filePath"), ("fs_mkdir", "dirPath"), ("read_local_external_file", "owningJexPath")]
    sent = [(cmd, key, app.client.send("invoke", cmd=cmd, window="main",
                                       args={"filePath": "/tmp/x", "owningJexPath": "/tmp/x.jex", key: huge}))
            for cmd, key in cases]
    started = time.monotonic()
    assert call(other, "get_app_support_path")
    # Behind the three paths the answer took some 45 s; a sanitized debug build needs a
    # few seconds just to read them.
    assert time.monotonic() - started < 8.0, "another connection waited behind the huge path"
    for cmd, key, message_id in sent:
        assert app.client.wait(message_id, timeout=30)["error"] == \
            f"invalid args `{key}` for command `{cmd}`: a path of more than 12304 bytes"
    headers = [["x-plotvane-path", huge[:20000]]]
    assert app.client.invoke("fs_write_binary", headers=headers, body=b"x")["error"] == \
        "x-plotvane-path: a path of more than 12304 bytes"
    longest = "/" + "b" * 12303
    assert call(app.client, "fs_exists", filePath=longest) == "false"


@pytest.mark.parametrize("name", ["local-file-grants.json", "recent-documents.json"])
def test_a_state_file_past_the_size_limit_is_set_aside_unread(launch, home, tmp_path, name):
    doc = jex(str(tmp_path), "A.jex")
    filler = ["/gone/" + "x" * 100 + str(n) + ".jex" for n in range(11000)]
    entries = [doc] + filler
    if name == "recent-documents.json":
        entries = [{"path": p, "name": os.path.basename(p)} for p in entries]
    os.makedirs(home.data_dir, exist_ok=True)
    path = os.path.join(home.data_dir, name)
    with open(path, "w") as f:
        json.dump(entries, f)
    size = os.path.getsize(path)
    assert size > 1 << 20
    c = launch().client
    # Read, the list would have let the page reach the drawing.
    assert call(c, "fs_read_file", filePath=doc) == fail(OUTSIDE)
    assert not os.path.exists(path) and os.path.getsize(path + ".oversized") == size
    assert f"set {path} aside as {name}.oversized: {size} bytes, above the limit of 1048576 bytes" in log_text(home)


def test_recent_documents_and_grants_survive_a_restart(launch, home, tmp_path):
    docs = [jex(str(tmp_path), n + ".jex") for n in "ABCDE"]
    linked = tmp_path / "sub" / "texture.png"
    linked.parent.mkdir()
    linked.write_bytes(b"png")
    other = tmp_path / "other.txt"
    other.write_bytes(b"granted")
    app = launch()
    c = app.client
    for doc in docs:
        assert call(c, "record_recent_document", filePath="file://" + doc) == "null"
    recent = os.path.join(home.data_dir, "recent-documents.json")
    expected = [{"path": d, "name": os.path.basename(d)} for d in reversed(docs[1:])]
    assert open(recent).read() == compact(expected)
    before = os.stat(recent).st_mtime_ns
    time.sleep(0.01)
    assert call(c, "record_recent_document", filePath=docs[4]) == "null"
    assert os.stat(recent).st_mtime_ns == before, "recording the first entry again writes nothing"
    assert call(c, "record_recent_document", filePath=docs[1]) == "null"
    assert [e["name"] for e in json.load(open(recent))] == ["B.jex", "E.jex", "D.jex", "C.jex"]
    assert rejected(c, "record_recent_document", filePath=str(other)) == "Recent documents must be existing .jex files"
    assert rejected(c, "record_recent_document", filePath=str(tmp_path / "gone.jex")) == ENOENT

    # Beside a recent drawing, a linked file is readable without a pick.
    status = call(c, "read_local_external_file", filePath=str(linked), owningJexPath=docs[1])
    assert status == compact({"status": "resolved", "path": str(linked), "error": None})
    assert call(c, "read_local_external_file", filePath=str(linked), owningJexPath=str(tmp_path / "no.jex")) == \
        compact({"status": "unresolved", "path": None, "error": ENOENT})
    assert call(c, "read_local_external_file", filePath=str(tmp_path / "no.png"), owningJexPath=docs[1]) == \
        compact({"status": "missing", "path": None, "error": ENOENT})
    assert call(c, "read_local_external_file", filePath=str(other / "x"), owningJexPath=docs[1]) == \
        compact({"status": "missing", "path": None, "error": "Not a directory (os error 20)"})

    assert rejected(c, "remember_local_external_file", filePath="/etc/hostname") == \
        "Select the file in the native picker before granting access"
    c.request("pick", path=str(other))
    assert call(c, "remember_local_external_file", filePath=str(other)) == "null"
    assert call(c, "remember_local_external_file", filePath="file://" + str(other)) == "null"
    grants = os.path.join(home.data_dir, "local-file-grants.json")
    assert open(grants).read() == compact(docs + [str(other)])
    c.request("quit")
    app.wait_exit()

    os.unlink(docs[0])
    second = launch()
    c = second.client
    assert call(c, "fs_read_file", filePath=str(other)) == compact({"success": True, "data": list(b"granted")})
    assert call(c, "fs_read_file", filePath=docs[1]) == compact({"success": True, "data": list(b"drawing")})
    assert call(c, "fs_exists", filePath=docs[0]) == "false"
    assert open(grants).read() == compact(docs + [str(other)]), "the restore never rewrites the list"
    assert call(c, "read_local_external_file", filePath=str(linked), owningJexPath=docs[2])[:22] == \
        '{"status":"resolved","'


def test_damaged_lists_load_as_empty_and_are_replaced_at_the_next_change(launch, home, tmp_path):
    os.makedirs(home.data_dir)
    recent = os.path.join(home.data_dir, "recent-documents.json")
    grants = os.path.join(home.data_dir, "local-file-grants.json")
    doc = jex(str(tmp_path), "Plan.jex")
    cases = [
        ('[{"path":"/a.jex","name":"a.jex","path":"/b.jex"}]', False),
        ('[{"path":"/a.jex"}]', False),
        ('[["/a.jex",1]]', False),
        ('{"path":"/a.jex"}', False),
        ('not json', False),
        ('[["%s","Plan.jex"],{"name":"x","path":"%s","extra":1}]' % (doc, doc), True),
    ]
    for text, readable in cases:
        with open(recent, "w") as f:
            f.write(text)
        with open(grants, "w") as f:
            f.write('{"not":"a list"}')
        app = launch()
        c = app.client
        # The loaded list decides whether a file beside its drawing is readable.
        beside = tmp_path / "beside.txt"
        beside.write_bytes(b"b")
        status = json.loads(call(c, "read_local_external_file", filePath=str(beside), owningJexPath=doc))
        assert status["status"] == ("resolved" if readable else "inaccessible"), text
        assert open(recent).read() == text, "a load never rewrites the file"
        c.request("quit")
        app.wait_exit()
    app = launch()
    assert call(app.client, "record_recent_document", filePath=doc) == "null"
    assert open(grants).read() == compact([doc]), "a damaged grant list is replaced"


def test_open_folder_and_show_item_hand_one_folder_to_the_opener(launch, home, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "opened.txt"
    opener = bin_dir / "xdg-open"
    opener.write_text('#!/bin/sh\nprintf "%s|%s\\n" "$#" "$1" >> "' + str(record) + '"\nexit 0\n')
    opener.chmod(0o755)
    app = launch(env={"PATH": str(bin_dir) + ":" + os.environ.get("PATH", "")})
    c = app.client
    folder = os.path.join(home.data_dir, "user-storage", "Plotvane")
    os.makedirs(folder)
    item = jex(folder, "a b.jex")
    assert call(c, "open_folder", folderPath=folder) == OK
    assert call(c, "show_item_in_folder", filePath=item) == OK
    assert call(c, "open_folder", folderPath=item) == fail("Not a directory (os error 20)")
    assert call(c, "open_folder", folderPath="/etc") == fail(OUTSIDE)
    assert call(c, "show_item_in_folder", filePath=os.path.join(folder, "none.jex")) == fail(ENOENT)
    assert record.read_text().splitlines() == ["1|" + folder, "1|" + folder]
