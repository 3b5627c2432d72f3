"""The sign-in token commands of the real binary over the control channel, against a
private keyring shared with a second program."""

import os

import pytest

from keyring_session import PrivateKeyring, compact, log_text

NOT_FOUND = '{"success":false,"persisted":true,"error":"Bearer token not found"}'
NO_BUS = "Couldn't access platform secure storage: no D-Bus session bus is available"


@pytest.fixture
def keyring():
    ring = PrivateKeyring()
    yield ring
    ring.close()


def marker(home):
    return os.path.join(home.data_dir, "session-restore-disabled")


def answer(client, cmd, args=None):
    reply = client.invoke(cmd, args if args is not None else {}, timeout=30)
    assert reply["ok"], reply
    return compact(reply["value"])


def quit_app(desktop):
    desktop.client.request("quit")
    assert desktop.wait_exit() == 0


def test_sign_in_survives_a_restart_and_sign_out_keeps_the_next_start_out(launch, home, keyring):
    first = launch(env=keyring.env())
    assert answer(first.client, "get_bearer_token") == NOT_FOUND
    assert answer(first.client, "store_bearer_token", {"token": "  tok\u00e9n\t"}) == '{"success":true,"persisted":true}'
    assert not os.path.exists(marker(home))
    assert keyring.load() == "  tok\u00e9n\t", "the other program reads it exactly as sent"
    assert answer(first.client, "get_bearer_token") == '{"success":true,"persisted":true,"token":"  tok\u00e9n\\t"}'
    quit_app(first)

    keyring.persist("from the other program")
    second = launch(env=keyring.env())
    assert answer(second.client, "get_bearer_token") == \
        '{"success":true,"persisted":true,"token":"from the other program"}'
    assert answer(second.client, "clear_bearer_token") == '{"success":true,"persisted":true}'
    assert os.path.exists(marker(home)) and keyring.load() is None
    quit_app(second)
    log = log_text(home)
    assert "INFO native_lib::auth: [native-auth] Session cleared; persisted=true" in log
    assert "from the other program" not in log and "tok\u00e9n" not in log, "the token is never logged"

    keyring.persist("stored while signed out")  # the marker keeps it from coming back
    third = launch(env=keyring.env())
    assert answer(third.client, "get_bearer_token") == NOT_FOUND
    quit_app(third)
    assert "[native-auth] Previous session restore disabled" in log_text(home)


def test_a_blank_token_is_refused_before_anything_happens(launch, home, keyring):
    desktop = launch(env=keyring.env())
    for blank in ("", " \t\r\n", "\u3000\u00a0"):
        assert answer(desktop.client, "store_bearer_token", {"token": blank}) == \
            '{"success":false,"persisted":false,"error":"Empty bearer token"}'
    assert not os.path.exists(home.data_dir + "/session-restore-disabled")
    missing = desktop.client.invoke("store_bearer_token", {})
    wrong = desktop.client.invoke("store_bearer_token", {"token": 5})
    assert not missing["ok"] and not wrong["ok"]
    assert "token" in missing["error"] and "token" in wrong["error"]
    quit_app(desktop)
    assert "native-auth" not in log_text(home)


def test_two_sign_ins_at_once_each_run_their_own_worker(launch, home, keyring):
    desktop = launch(env=keyring.env())
    client = desktop.client
    ids = [client.send("invoke", cmd="store_bearer_token", window="main", args={"token": t}) for t in ("one", "two")]
    for message_id in ids:
        reply = client.wait(message_id, timeout=30)
        assert compact(reply["value"]) == '{"success":true,"persisted":true}'
    stored = keyring.load()
    assert stored in ("one", "two")
    assert answer(client, "get_bearer_token") == '{"success":true,"persisted":true,"token":"%s"}' % stored
    quit_app(desktop)
    assert log_text(home).count("[native-auth] Token accepted; persisted=true elapsed_ms=") == 2


def test_a_stored_secret_that_is_not_utf8_is_reported(launch, home, keyring):
    keyring.store_bytes(b"ab\xff")
    desktop = launch(env=keyring.env())
    assert answer(desktop.client, "get_bearer_token") == \
        '{"success":false,"persisted":false,"error":"Data is not UTF-8 encoded"}'
    quit_app(desktop)
    assert ("WARN native_lib::auth: [native-auth] Secure session restore blocked without prompting: "
            "Data is not UTF-8 encoded") in log_text(home)


def test_without_a_session_bus_the_store_is_inaccessible_and_the_marker_stays(launch, home, keyring):
    desktop = launch(env={"DBUS_SESSION_BUS_ADDRESS": ""})
    assert answer(desktop.client, "get_bearer_token") == \
        '{"success":false,"persisted":false,"error":"%s"}' % NO_BUS
    assert answer(desktop.client, "store_bearer_token", {"token": "t"}) == \
        '{"success":true,"persisted":false,"error":"%s"}' % NO_BUS
    assert answer(desktop.client, "get_bearer_token") == \
        '{"success":true,"persisted":false,"token":"t","error":"%s"}' % NO_BUS
    quit_app(desktop)
    assert os.path.exists(marker(home))
    log = log_text(home)
    assert log.index("[native-auth] Secure storage unavailable; using process memory only") < \
        log.index("[native-auth] Token accepted; persisted=false")

    keyring.persist("older token")
    later = launch(env=keyring.env())
    assert answer(later.client, "get_bearer_token") == NOT_FOUND, "the older token does not come back"
    quit_app(later)
