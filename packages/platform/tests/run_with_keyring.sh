#!/bin/sh
# Runs a command against a private, unlocked keyring and prints nothing of its own.
#
#   run_with_keyring.sh <program> [arguments...]
#
# The command runs inside a new D-Bus session bus (dbus-run-session) on which a
# gnome-keyring daemon serves the Secret Service with its login keyring unlocked
# (password "test"). HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_STATE_HOME and XDG_RUNTIME_DIR point into a fresh temporary folder that is
# removed afterwards, so the user's real keyring is never touched. DISPLAY and
# WAYLAND_DISPLAY are cleared, so nothing can prompt. Works as root and without any
# session bus of the caller (CI). The exit status is the command's.
#
# From CMake (the platform component sets PLOTVANE_KEYRING_WRAPPER):
#   add_test(NAME ... COMMAND ${PLOTVANE_KEYRING_WRAPPER} $<TARGET_FILE:my_test>)
# or, for a GoogleTest program, before gtest_discover_tests:
#   set_property(TARGET my_test PROPERTY CROSSCOMPILING_EMULATOR ${PLOTVANE_KEYRING_WRAPPER})
#   gtest_discover_tests(my_test ... PROPERTIES LABELS keyring)
# With PLOTVANE_KEYRING_WRAPPER_INSIDE=1 already set (nested use), the command runs as is.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <program> [arguments...]" >&2
  exit 2
fi

if [ "${PLOTVANE_KEYRING_WRAPPER_INSIDE:-}" = 1 ]; then
  exec "$@"
fi

if [ "${1:-}" = "--inside-session" ]; then
  shift
  # The daemon reads the unlock password from stdin, creates the login keyring on
  # first use and makes it the default collection. It stays in the foreground so that
  # it can be stopped by its pid when the command ends.
  printf '%s' test | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  daemon=$!
  # Wait until it owns the Secret Service name; until then the bus would start a
  # locked daemon of its own.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "run_with_keyring.sh: gnome-keyring-daemon did not start" >&2
      kill "$daemon" 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
  export PLOTVANE_KEYRING_WRAPPER_INSIDE=1
  set +e
  "$@"
  status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit "$status"
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/plotvane-keyring.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/home" "$base/config" "$base/data" "$base/cache" "$base/state" "$base/run"
chmod 700 "$base/run"
export HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_DATA_HOME="$base/data" \
  XDG_CACHE_HOME="$base/cache" XDG_STATE_HOME="$base/state" XDG_RUNTIME_DIR="$base/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
set +e
dbus-run-session -- "$0" --inside-session "$@"
status=$?
set -e
exit "$status"
