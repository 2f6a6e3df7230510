#!/usr/bin/env bash
# The installed module in a real OBS: it loads, initialises when OBS has
# finished loading, shuts down in order when OBS is asked to quit, and OBS exits
# cleanly. A key held by an older settings file moves to the credential store
# and appears neither in the OBS log nor in the settings file afterwards. The
# caption language of the file gets its caption source in the current scene.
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
if [ "$failures" -gt 0 ]; then
	echo "--- OBS log ($out/obs.log) ---"
	grep -F 'parlanta' "$out/obs.log" || cat "$out/obs-stdout.log"
	exit 1
fi
echo "obs smoke: 1 passed, 0 failed"
