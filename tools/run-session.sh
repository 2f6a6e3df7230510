#!/usr/bin/env bash
# Runs a command in a desktop session of its own, as a test or a demo needs it:
# a private HOME, an Xvfb display and a private D-Bus session bus whose Secret
# Service is an unlocked gnome-keyring. Everything is torn down afterwards.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/parlanta-session.XXXXXX")
xvfb_pid=
cleanup()
{
	[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
	[ -n "${PARLANTA_KEEP_SESSION:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

export HOME=${PARLANTA_SESSION_HOME:-$work/home}
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS

start_xvfb()
{
	Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
	xvfb_pid=$!
	for _ in $(seq 100); do
		[ -s "$work/display" ] && break
		kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
		sleep 0.1
	done
	[ -s "$work/display" ] || { echo "run-session: Xvfb did not start" >&2; exit 1; }
	export DISPLAY=":$(head -n1 "$work/display")"
}

# A demo on a desktop keeps the desktop's display; everything else gets its own.
if [ -z "${PARLANTA_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
	start_xvfb
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}

dbus-run-session -- bash -c '
	# An empty password leaves the login keyring uncreated and every store call waiting for a prompt.
	printf "session" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
	"$@"' session "$@"
