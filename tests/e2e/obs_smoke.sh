#!/usr/bin/env bash
# The installed module in a real OBS: it loads, initialises when OBS has
# finished loading, shuts down in order when OBS is asked to quit, and OBS exits
# cleanly. A key held by an older settings file moves to the credential store
# and appears neither in the OBS log nor in the settings file afterwards. The
# caption language of the file gets its caption source in the current scene. A
# settings file broken by a hand edit is kept aside, not replaced.
#   obs_smoke.sh MODULE.so SOURCE_DIR
set -euo pipefail
module=$1 top=$2
key=pk_live_smoke_5b1e7f0c92
out=$(mktemp -d)

"$top/tools/install-module.sh" "$module" "$top/data" "$HOME" >/dev/null
mkdir -p "$HOME/.config/parlanta-obs"
printf '{"apiKey": "%s", "targetLanguages": [{"code": "de", "captions": true}]}\n' "$key" \
	>"$HOME/.config/parlanta-obs/config.json"
export PARLANTA_SERVER_URL=ws://127.0.0.1:9/ws/audio-pipeline

status=0
"$top/tools/run-obs.sh" "$HOME" "$out" 2 || status=$?

failures=0
check() { if ! "$@"; then echo "FAIL: $*"; failures=$((failures + 1)); fi; }
has() { grep -qF -- "$1" "$out/obs.log"; }
lacks() { ! grep -qF -- "$1" "$2"; }
has_in() { grep -qF -- "$2" "$1"; }

check [ "$status" = 0 ]
check has "[parlanta-obs] Loading Parlanta OBS plugin v1.0.6"
check has "[parlanta-obs] Parlanta plugin initialized. API key: (set), Languages: de"
check has "[parlanta-obs] Parlanta plugin initialized"
check has "[parlanta-obs] CaptionManager: created source 'Parlanta Captions — German'"
check has "[parlanta-obs] CaptionManager: placed 'Parlanta Captions — German' at bottom-centre"
check has "[parlanta-obs] Parlanta plugin shut down"
check has "[parlanta-obs] Parlanta OBS plugin unloaded"
check lacks "$key" "$out/obs.log"
check lacks "$key" "$out/obs-stdout.log"
check lacks "$key" "$HOME/.config/parlanta-obs/config.json"
check lacks "apiKey" "$HOME/.config/parlanta-obs/config.json"
check [ "$(grep -cF '[parlanta-obs] Parlanta plugin shut down' "$out/obs.log")" = 1 ]
# --- Dock checks -------------------------------------------------------------
# A first start (no settings file) in a configuration of its own: the dock is
# registered, visible and docked beside OBS's own docks, and listed in OBS's
# Docks menu, as a test-only module reports from inside OBS; a screenshot of
# OBS with the dock is kept under the build folder.
dock_home=$(mktemp -d) dock_out=$(mktemp -d)
"$top/tools/install-module.sh" "$module" "$top/data" "$dock_home" >/dev/null
probe_dir="$dock_home/.config/obs-studio/plugins/parlanta-dock-probe/bin/64bit"
mkdir -p "$probe_dir"
install -m 0644 "$PARLANTA_DOCK_PROBE" "$probe_dir/parlanta-dock-probe.so"
dock_status=0
PARLANTA_DOCK_PROBE_OUT=$dock_out/dock-probe.txt "$top/tools/run-obs.sh" "$dock_home" "$dock_out" 5 || dock_status=$?
probe() { grep -qxF -- "$1" "$dock_out/dock-probe.txt" 2>/dev/null; }
probe_matches() { grep -qx -- "$1" "$dock_out/dock-probe.txt" 2>/dev/null; }
check [ "$dock_status" = 0 ]
check probe "registered=1"
check probe "title=Parlanta"
check probe "visible=1"
check probe "floating=0"
check probe_matches "area=\(left\|right\|top\|bottom\)"
check probe_matches "docked_beside=.*\(scenesDock\|sourcesDock\|mixerDock\|controlsDock\).*"
check probe "menu=menuDocks"
check grep -qF '"dockVisible": true' "$dock_home/.config/parlanta-obs/config.json"
if [ -s "$dock_out/screenshot.png" ] && cp "$dock_out/screenshot.png" "$PARLANTA_DOCK_SCREENSHOT"; then
	echo "obs smoke: screenshot of OBS with the dock: $PARLANTA_DOCK_SCREENSHOT"
else
	check false "screenshot of OBS with the dock"
fi
if [ "$failures" -gt 0 ]; then
	echo "--- dock probe ---"
	cat "$dock_out/dock-probe.txt" 2>/dev/null || echo "(no probe report)"
	grep -F 'parlanta' "$dock_out/obs.log" 2>/dev/null | tail -n 20 || true
fi
# --- end of dock checks -------------------------------------------------------

# A settings file broken by a hand edit (one stray comma) outlives a start and
# an exit: it is moved aside whole, said once, and no defaults take its place.
bad_home=$(mktemp -d) bad_out=$(mktemp -d)
"$top/tools/install-module.sh" "$module" "$top/data" "$bad_home" >/dev/null
mkdir -p "$bad_home/.config/parlanta-obs"
bad='{"targetLanguages": [{"code": "de", "captions": true}],}'
printf '%s\n' "$bad" >"$bad_home/.config/parlanta-obs/config.json"
bad_status=0
"$top/tools/run-obs.sh" "$bad_home" "$bad_out" 2 || bad_status=$?
kept=$(find "$bad_home/.config/parlanta-obs" -name 'config.json.bad-*')
check [ "$bad_status" = 0 ]
check [ ! -e "$bad_home/.config/parlanta-obs/config.json" ]
check [ "$(printf '%s\n' "$kept" | grep -c .)" = 1 ]
check [ "$(cat "$kept" 2>/dev/null)" = "$bad" ]
check [ "$(grep -cF '[parlanta-obs] Parlanta: failed to parse config: ' "$bad_out/obs.log")" = 1 ]
check has_in "$bad_out/obs.log" "kept it as $kept, the defaults are in use"

if [ "$failures" -gt 0 ]; then
	echo "--- OBS log ($out/obs.log) ---"
	grep -F 'parlanta' "$out/obs.log" || cat "$out/obs-stdout.log"
	exit 1
fi
echo "obs smoke: 1 passed, 0 failed"
