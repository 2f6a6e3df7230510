#!/usr/bin/env bash
# Captions in a real OBS that has no browser source (Debian's own OBS ships
# none): the plug-in says so, its caption source of its own is placed in the
# current scene, and a caption sent by a stand-in service shows in OBS's
# output. The screenshot is kept and its path printed.
#   obs_native_captions.sh MODULE.so SOURCE_DIR OUT_DIR
set -euo pipefail
module=$1 top=$2 out=$3
rm -rf "$out" && mkdir -p "$out"

"$top/tools/install-module.sh" "$module" "$top/data" "$HOME" >/dev/null

python3 "$top/tests/e2e/caption_server.py" "$out/port" de "Native caption" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/port" ] && break; sleep 0.1; done
export PARLANTA_SERVER_URL="ws://127.0.0.1:$(cat "$out/port")/ws/audio-pipeline"

mkdir -p "$HOME/.config/parlanta-obs"
printf '{"apiKey": "pk_test_native", "autoConnect": true, "captionBgColor": "#00ff00",
 "targetLanguages": [{"code": "de", "dubbing": false, "captions": true}]}\n' >"$HOME/.config/parlanta-obs/config.json"

status=0
"$top/tools/run-obs.sh" "$HOME" "$out" 4 || status=$?

failures=0
check() { if ! "$@"; then echo "FAIL: $*"; failures=$((failures + 1)); fi; }
has() { grep -qF -- "$1" "$out/obs.log"; }

check [ "$status" = 0 ]
check has "[parlanta-obs] CaptionManager: browser source not available in this OBS; captions are drawn by the plug-in's own caption source"
check has "[parlanta-obs] CaptionManager: created source 'Parlanta Captions — German'"
# OBS's own line on what went into its scene, with the source's type.
check has "User added source 'Parlanta Captions — German' (parlanta_caption_source) to scene"
check has "[parlanta-obs] CaptionManager: placed 'Parlanta Captions — German' at bottom-centre"
check has "[parlanta-obs] CaptionManager: caption for 'de': \"Native caption\""
if [ -f "$out/screenshot.png" ]; then
	convert "$out/screenshot.png" "$out/screenshot.ppm"
	check python3 "$top/tests/e2e/check_caption_pixels.py" "$out/screenshot.ppm" 1920
	rm -f "$out/screenshot.ppm"
else
	check false "screenshot taken"
fi
echo "screenshot: $out/screenshot.png"
if [ "$failures" -gt 0 ]; then
	grep -F 'parlanta' "$out/obs.log" || cat "$out/obs-stdout.log"
	exit 1
fi
echo "obs native captions: passed"
