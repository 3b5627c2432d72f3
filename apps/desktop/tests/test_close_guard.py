"""The close guard, with the test playing the front ends of the registered windows."""

import re
import time


CHECK = "plotvane-close-check"
FAST = {"PLOTVANE_CLOSE_GUARD_TIMEOUTS_MS": "1500,1500"}


def new_window(client):
    before = set(client.windows())
    assert client.invoke("create_new_window_command")["value"] is None
    (label,) = set(client.windows()) - before
    return label


def register(client, *labels):
    for label in labels:
        assert client.invoke("register_close_guard", window=label)["value"] is None


def next_check(client, timeout=5.0):
    event = client.next_event(CHECK, timeout=timeout)
    return event["target"], event["payload"]


def reply(client, label, payload, approved):
    answer = client.invoke("reply_to_close_check", {"id": payload["id"], "approved": approved}, window=label)
    assert answer == {"id": answer["id"], "ok": True, "value": None}


def no_more_checks(client, settle=0.3):
    return [e for e in client.drain_events(settle) if e["event"] == CHECK] == []


def test_quit_with_no_registered_window_exits_at_once(launch):
    desktop = launch()
    desktop.client.request("quit")
    assert desktop.wait_exit(5) == 0
    assert [e for e in desktop.client.drain_events(0.1) if e["event"] == CHECK] == []


def test_an_unregistered_window_closes_at_once(launch):
    client = launch().client
    register(client, "main")
    label = new_window(client)
    client.request("close", window=label)
    assert label not in client.windows()
    assert no_more_checks(client)


def test_every_registered_window_checks_then_commits_in_label_order(launch):
    client = launch().client
    label = new_window(client)
    register(client, label, "main", label)  # registering twice keeps one entry
    client.request("close", window=label)
    ids = []
    for phase in ("check", "commit"):
        for expected in ("main", label):
            target, payload = next_check(client)
            assert (target, payload["phase"]) == (expected, phase)
            assert list(payload) == ["id", "phase"]
            assert re.fullmatch("[0-9a-f]{16}", payload["id"])
            ids.append(payload["id"])
            reply(client, target, payload, True)
    assert len(set(ids)) == 4
    deadline = time.monotonic() + 5
    while label in client.windows() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert list(client.windows()) == ["main"]
    # The destroyed window raised no new close request, and left the guard.
    assert no_more_checks(client)
    client.request("quit")
    target, payload = next_check(client)
    assert (target, payload["phase"]) == ("main", "check")


def test_a_refused_check_cancels_every_window_of_the_snapshot(launch):
    client = launch().client
    label = new_window(client)
    register(client, "main", label)
    client.request("quit")
    target, payload = next_check(client)
    assert target == "main"
    reply(client, "main", payload, False)
    cancels = [next_check(client) for _ in range(2)]
    assert sorted(t for t, _ in cancels) == ["main", label]
    assert all(p == {"id": "", "phase": "cancel"} for _, p in cancels)
    assert no_more_checks(client)
    assert set(client.windows()) == {"main", label}


def test_a_commit_that_is_not_answered_in_three_seconds_cancels(launch):
    desktop = launch()  # the real time-outs
    client = desktop.client
    register(client, "main")
    client.request("quit")
    target, payload = next_check(client)
    reply(client, target, payload, True)
    target, payload = next_check(client)
    assert payload["phase"] == "commit"
    started = time.monotonic()
    target, payload = next_check(client, timeout=6)
    waited = time.monotonic() - started
    assert (target, payload) == ("main", {"id": "", "phase": "cancel"})
    assert 2.5 <= waited <= 5
    assert desktop.process.poll() is None


def test_a_reply_from_another_window_is_ignored(launch):
    client = launch(env=FAST).client
    label = new_window(client)
    register(client, "main", label)
    client.request("close", window=label)
    target, payload = next_check(client)
    assert target == "main"
    reply(client, label, payload, True)  # the right id, the wrong window
    reply(client, "main", {"id": "0" * 16}, True)  # the right window, a wrong id
    target, payload = next_check(client, timeout=5)
    assert payload == {"id": "", "phase": "cancel"}
    assert label in client.windows()


def test_a_second_quit_during_a_check_is_dropped(launch):
    client = launch().client
    register(client, "main")
    client.request("quit")
    target, first = next_check(client)
    client.request("quit")
    client.request("close", window="main")
    assert no_more_checks(client)
    reply(client, "main", first, False)
    target, payload = next_check(client)
    assert payload["phase"] == "cancel"
    assert no_more_checks(client)


def test_an_approved_quit_lets_exactly_one_exit_through(launch):
    desktop = launch()
    client = desktop.client
    label = new_window(client)
    register(client, "main", label)
    client.request("quit")
    for _ in range(4):
        target, payload = next_check(client)
        reply(client, target, payload, True)
    assert desktop.wait_exit(5) == 0


def test_restart_passes_the_guard_untouched_and_keeps_the_process(launch, home):
    desktop = launch()
    client = desktop.client
    register(client, "main")
    client.send("invoke", cmd="restart_app", window="main")
    # The process replaces itself: same pid, a fresh control channel.
    deadline = time.monotonic() + 10
    while client.closed is False and time.monotonic() < deadline:
        time.sleep(0.02)
    assert [e for e in client.drain_events(0.05) if e["event"] == CHECK] == []
    assert client.answers == {}
    fresh = None
    while fresh is None and time.monotonic() < deadline:
        try:
            fresh = desktop.connect()
        except OSError:
            time.sleep(0.05)
    assert fresh is not None
    assert fresh.windows()["main"]["width"] == 1400
    assert desktop.process.poll() is None
    with open(f"/proc/{desktop.process.pid}/cmdline", "rb") as f:
        assert f.read().split(b"\0")[0].endswith(b"Plotvane")
    # The restarted app no longer guards "main": quit goes straight through.
    fresh.request("quit")
    assert desktop.wait_exit(5) == 0
