#!/usr/bin/env bash
# Starts OBS Studio with the configuration under HOME, waits until the plug-in
# has initialised, keeps it running for SECONDS, saves a screenshot and the
# OBS log into OUT, then quits OBS the way a user would (SIGINT) and exits
# with OBS's own exit status. With SECONDS 0, OBS runs until the user quits it.
#   run-obs.sh HOME OUT SECONDS
set -euo pipefail

home=$1 out=$2 seconds=$3
mkdir -p "$out" "$home/.config/obs-studio"

# OBS gets a session of its own (a private D-Bus and keyring, and Xvfb when there is no display).
if [ -z "${PARLANTA_OBS_SESSION:-}" ]; then
	PARLANTA_OBS_SESSION=1 PARLANTA_KEEP_DISPLAY=1 PARLANTA_SESSION_HOME=$home \
		exec "$(dirname "$0")/run-session.sh" "$0" "$@"
fi
export HOME=$home

# No first-run wizard: this is a configured installation.
global="$home/.config/obs-studio/global.ini"
[ -f "$global" ] || printf '[General]\nFirstRun=true\nLastVersion=503447555\n' >"$global"

obs --multi --disable-shutdown-check >"$out/obs-stdout.log" 2>&1 &
obs_pid=$!
# A check that decides itself when OBS quits (with SIGINT, as a user would) learns its id here.
[ -z "${PARLANTA_OBS_PID_FILE:-}" ] || echo "$obs_pid" >"$PARLANTA_OBS_PID_FILE"

deadline=$((SECONDS + 90))
until grep -q 'Parlanta plugin initialized' "$out/obs-stdout.log" 2>/dev/null; do
	if ! kill -0 "$obs_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
		echo "run-obs: OBS did not initialise the plug-in; see $out/obs-stdout.log" >&2
		kill -9 "$obs_pid" 2>/dev/null || true
		exit 1
	fi
	sleep 0.5
done
if [ "$seconds" -gt 0 ]; then
	sleep "$seconds"
	import -window root "$out/screenshot.png" 2>/dev/null || echo "run-obs: no screenshot taken" >&2
	kill -INT "$obs_pid"
fi
status=0
wait "$obs_pid" || status=$?
log=$(ls -t "$home/.config/obs-studio/logs/"*.txt 2>/dev/null | head -n1 || true)
if [ -n "$log" ]; then cp "$log" "$out/obs.log"; else cp "$out/obs-stdout.log" "$out/obs.log"; fi
echo "$status" >"$out/exit-status"
exit "$status"
