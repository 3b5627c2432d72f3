"""The dock of the active window in dock-workspace.json, driven through the real binary:
who is active, when the file is written, and what it holds after each step."""

import os

from keyring_session import compact

SENTINEL = b"untouched"


def dock_file(home):
    return os.path.join(home.data_dir, "dock-workspace.json")


def d(i, remote=False):
    return {"id": f"id-{i}", "name": f"Drawing {i}", "isRemote": remote}


class Dock:
    def __init__(self, client, home):
        self.c = client
        self.home = home

    def sync(self, window, drawings, active):
        reply = self.c.invoke("sync_dock_drawings", {"drawings": drawings, "active": active}, window=window)
        assert reply["ok"], reply
        assert reply["value"] is None

    def mark(self):
        """Overwrites the file by hand: a later step that writes nothing leaves this."""
        with open(dock_file(self.home), "wb") as f:
            f.write(SENTINEL)

    def content(self):
        with open(dock_file(self.home), "rb") as f:
            return f.read()


def written(drawings):
    return compact(drawings).encode()


def new_window(client):
    before = set(client.windows())
    assert client.invoke("create_new_window_command")["ok"]
    (label,) = set(client.windows()) - before
    return label


def test_only_the_active_windows_changed_list_is_written(launch, home):
    os.makedirs(home.data_dir, exist_ok=True)
    with open(dock_file(home), "w") as f:
        f.write(compact([d(1)]))
    c = launch().client
    dock = Dock(c, home)
    other = new_window(c)

    # The first sync makes its window active; the list differs from the loaded one.
    dock.sync(other, [d(1), d(2)], False)
    assert dock.content() == written([d(1), d(2)])

    # Another window's list is not persisted unless it asks to be active.
    dock.mark()
    dock.sync("main", [d(3)], False)
    assert dock.content() == SENTINEL
    dock.sync("main", [d(3)], True)
    assert dock.content() == written([d(3)])

    # The same list again writes nothing; another order, or another isRemote, is a change.
    dock.sync("main", [d(3), d(4)], False)
    dock.mark()
    dock.sync("main", [d(3), d(4)], False)
    assert dock.content() == SENTINEL
    dock.sync("main", [d(4), d(3)], False)
    assert dock.content() == written([d(4), d(3)])
    dock.sync("main", [d(4), d(3, remote=True)], False)
    assert dock.content() == written([d(4), d(3, remote=True)])

    # Focus makes "main" active again without a write; its unchanged list writes nothing.
    dock.sync(other, [d(5)], True)
    assert dock.content() == written([d(5)])
    dock.mark()
    c.request("focus", window=other)  # the other window's focus changes nothing
    c.request("focus", window="main")
    dock.sync(other, [d(6)], False)
    assert dock.content() == SENTINEL, "the other window is no longer active"
    dock.sync("main", [d(5)], False)
    assert dock.content() == SENTINEL, "main's list equals the saved one"
    dock.sync("main", [d(7)], False)
    assert dock.content() == written([d(7)])


def test_records_in_either_form_and_silent_write_failures(launch, home):
    c = launch().client
    dock = Dock(c, home)
    dock.sync("main", [["id-1", "Drawing 1", False], d(2, remote=True)], True)
    assert dock.content() == written([d(1), d(2, remote=True)])

    for bad in ([{"id": "id-1", "name": "n"}], [["id-1", "n"]], [{"id": 1, "name": "n", "isRemote": False}]):
        reply = c.invoke("sync_dock_drawings", {"drawings": bad, "active": True})
        assert not reply["ok"] and reply["error"].startswith("invalid args `drawings` for command `sync_dock_drawings`")
    reply = c.invoke("sync_dock_drawings", {"drawings": []})
    assert not reply["ok"] and "active" in reply["error"]
    assert dock.content() == written([d(1), d(2, remote=True)]), "a rejected call changes nothing"

    # A file that cannot be replaced: the command still answers null, and the list is
    # kept in memory, so the same list is not tried again.
    os.remove(dock_file(home))
    os.mkdir(dock_file(home))
    dock.sync("main", [d(3)], False)
    assert os.path.isdir(dock_file(home))
    os.rmdir(dock_file(home))
    dock.sync("main", [d(3)], False)
    assert not os.path.exists(dock_file(home))
    dock.sync("main", [d(4)], False)
    assert dock.content() == written([d(4)])


def test_a_restart_loads_the_saved_list_and_a_damaged_file_as_empty(launch, home):
    first = launch()
    Dock(first.client, home).sync("main", [d(1)], False)
    first.stop()

    second = launch()
    dock = Dock(second.client, home)
    dock.mark()
    # The saved list is not reported back; only the file's content is compared with.
    dock.sync("main", [d(1)], False)
    assert dock.content() == SENTINEL
    second.stop()

    # Read as an empty list: the empty dock equals it, so the file stays as it is.
    for damaged in (b"not json", b'{"id":"x"}', b'[{"id":"x","name":"n"}]'):
        with open(dock_file(home), "wb") as f:
            f.write(damaged)
        app = launch()
        dock = Dock(app.client, home)
        dock.sync("main", [], False)
        assert dock.content() == damaged
        dock.sync("main", [d(2)], False)
        assert dock.content() == written([d(2)])
        app.stop()
