#!/usr/bin/env bash
# Closed captions and transcript files in a real OBS: OBS streams with x264 to
# an RTMP listener on 127.0.0.1 (ffmpeg's "-listen 1" input writing an FLV
# file, as a streaming site would receive the stream)
# and records at the same time, while a stand-in service sends Spanish
# captions; the CEA-608 captions read back from the received stream and from
# the recording carry the caption texts in order. The session's SubRip and
# WebVTT files, in the recording folder, hold every cue with its time, the
# last one too, although OBS was stopped while it was on screen.
#   obs_captions.sh MODULE.so SOURCE_DIR
set -euo pipefail
module=$1 top=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_file() { # FILE SECONDS
	for _ in $(seq $(($2 * 20))); do [ -e "$1" ] && return 0; sleep 0.05; done
	echo "FAIL: $1 did not appear within $2 s"
	return 1
}

cat >"$out/scenario.json" <<'JSON'
{"language": "es", "durationSec": 1.0, "showSec": 5.0,
 "captions": ["Hola a todos", "Bienvenidos al directo", "Empezamos ya"],
 "transcript": "Hello everyone & welcome <back>",
 "last": "Última frase: ¿sí?"}
JSON

"$top/tools/install-module.sh" "$module" "$top/data" "$HOME" >/dev/null

# The stand-in service and the RTMP listener, each on a port the system chose
# (ffmpeg takes a port number only: one the system has just handed out).
python3 "$here/caption_service.py" "$out" "$out/scenario.json" >"$out/service.log" 2>&1 &
pids+=($!)
wait_file "$out/service.port" 10
rtmp_port=$(free_port)
timeout 60 ffmpeg -hide_banner -v warning -listen 1 -i "rtmp://127.0.0.1:$rtmp_port/live/parlanta" \
	-c copy -f flv -y "$out/stream.flv" >"$out/rtmp.log" 2>&1 &
listener_pid=$!
pids+=($listener_pid)

# OBS: a small x264 canvas, a recording folder, a custom RTMP server and obs-websocket with a generated password.
ws_port=$(free_port)
ws_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
config=$HOME/.config/obs-studio
profile=$config/basic/profiles/Untitled
mkdir -p "$profile" "$config/plugin_config/obs-websocket" "$out/recordings" "$HOME/.config/parlanta-obs"
printf '[General]\nFirstRun=true\nLastVersion=503447555\n[Basic]\nProfile=Untitled\nProfileDir=Untitled\n' \
	>"$config/global.ini"
cat >"$profile/basic.ini" <<INI
[General]
Name=Untitled
[Video]
BaseCX=640
BaseCY=360
OutputCX=640
OutputCY=360
FPSType=0
FPSCommon=30
[Output]
Mode=Simple
[SimpleOutput]
FilePath=$out/recordings
RecFormat2=mkv
StreamEncoder=x264
RecEncoder=x264
RecQuality=Stream
VBitrate=600
Preset=veryfast
INI
printf '{"type": "rtmp_custom", "settings": {"server": "rtmp://127.0.0.1:%s/live", "key": "parlanta"}}\n' \
	"$rtmp_port" >"$profile/service.json"
printf '{"first_load": false, "server_enabled": true, "server_port": %s, "alerts_enabled": false, "auth_required": true, "server_password": "%s"}\n' \
	"$ws_port" "$ws_password" >"$config/plugin_config/obs-websocket/config.json"
# The plug-in: Spanish captions, sent as closed captions too; files in the recording folder (the default).
printf '{"apiKey": "pk_live_captions_e2e", "sourceLanguage": "en", "autoConnect": true, "targetLanguages": [{"code": "es", "dubbing": false, "captions": true}], "streamCaptionLanguage": "es", "transcriptFiles": true}\n' \
	>"$HOME/.config/parlanta-obs/config.json"
export PARLANTA_SERVER_URL="ws://127.0.0.1:$(cat "$out/service.port")/ws/audio-pipeline"

PARLANTA_OBS_PID_FILE=$out/obs.pid "$top/tools/run-obs.sh" "$HOME" "$out" 0 &
run_obs=$!
pids+=($run_obs)
wait_file "$out/obs.pid" 90
obs_pid=$(cat "$out/obs.pid")

# Outputs running first: nothing is sent while none is active. Then the scenario.
status=0
timeout 60 python3 "$here/obs_remote.py" "$ws_port" "$ws_password" "$out" \
	start sleep:1.5 touch:go wait:shown stop touch:stopped >"$out/remote.log" 2>&1 || status=$?
wait_file "$out/last" 10 || status=1
kill -INT "$obs_pid" 2>/dev/null || true
obs_status=0
wait "$run_obs" || obs_status=$?
# The listener ends with the stream; it is stopped when the stream never came.
[ "$status" = 0 ] || kill "$listener_pid" 2>/dev/null || true
wait "$listener_pid" || true

failures=0
check() { if ! "$@"; then echo "FAIL: $*"; failures=$((failures + 1)); fi; }
check [ "$status" = 0 ]
check [ "$obs_status" = 0 ]

# The CEA-608 captions of a file, in order, as ffmpeg's closed-caption decoder reads them.
closed_captions() { python3 "$here/closed_captions.py" "$1" 2>>"$out/ffmpeg.log" | tr '\n' '|'; }
in_order() { # TEXT WORD...
	local text=$1 rest
	shift
	for word in "$@"; do
		rest=${text#*"$word"}
		[ "$rest" != "$text" ] || { echo "missing or out of order: '$word' in '$1'"; return 1; }
		text=$rest
	done
}
stream_cc=$(closed_captions "$out/stream.flv" || true)
echo "closed captions in the stream: $stream_cc"
check in_order "$stream_cc" "Hola a todos" "Bienvenidos al directo" "Empezamos ya"
# The last caption came after both outputs had stopped: it is in neither.
lacks_text() { [[ "$1" != *"$2"* ]]; }
check lacks_text "$stream_cc" "frase"
recording=$(grep -v '^$' "$out/remote.log" | tail -n1)
recording_cc=$(closed_captions "$recording" || true)
echo "closed captions in the recording: $recording_cc"
check in_order "$recording_cc" "Hola a todos" "Bienvenidos al directo" "Empezamos ya"
check lacks_text "$recording_cc" "frase"

check python3 "$here/check_transcripts.py" "$out/recordings" "$out/scenario.json"

if [ "$failures" -gt 0 ]; then
	echo "--- OBS log ---"
	grep -F -e parlanta -e caption -e Caption -e error "$out/obs.log" | tail -n 60 || true
	echo "--- remote ---"; cat "$out/remote.log"
	echo "--- ffmpeg ---"; tail -n 20 "$out/ffmpeg.log"
	echo "--- rtmp ---"; tail -n 20 "$out/rtmp.log"
	echo "--- service ---"; cat "$out/service.log"
	exit 1
fi
echo "obs captions: 1 passed, 0 failed"
