#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The anchor of the recognition benchmark, run on Debian unstable
# (PARLANTA_DISTRO=sid ./dev shell -c tools/whisper-cli-anchor.sh [tiny|base]):
# openai/whisper-MODEL converted to ggml by whisper.cpp's own script, then
# whisper.cpp's whisper-cli on each LibriVox recording of pocketsphinx-testdata.
# Writes build-sid/bench-recognition/whisper-cli-MODEL.tsv (a title line, then
# "NAME<TAB>TEXT" per recording), which ./dev bench prints beside the service's
# figures. Run once by a developer, never by the plug-in.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
model=${1:-base}
converter=/usr/share/doc/whisper.cpp-tools/examples/convert-h5-to-ggml.py
recordings=/usr/share/pocketsphinx/test/data/librivox
out=$TOP/build-sid/bench-recognition
threads=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))
command -v whisper-cli >/dev/null && [ -f "$converter" ] || {
	echo "whisper-cli-anchor: whisper.cpp-tools is not installed (Debian unstable has it)" >&2
	exit 1
}
mkdir -p "$out"

# The service's own fetcher brings the model into the hub cache.
service=$TOP/build-sid/default/devservice/parlanta-devservice
[ -x "$service" ] || {
	echo "whisper-cli-anchor: build the service first (PARLANTA_DISTRO=sid ./dev build)" >&2
	exit 1
}
snapshot=$("$service" --fetch "openai/whisper-$model" config.json generation_config.json model.safetensors \
	vocab.json added_tokens.json)
ggml=$out/ggml-$model.bin
if [ ! -f "$ggml" ]; then
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	# The script reads the mel filters from a checkout of openai/whisper
	# (whisper/assets/mel_filters.npz): the same Slaney filters, computed here.
	mkdir -p "$work/whisper/whisper/assets"
	python3 - "$work/whisper/whisper/assets/mel_filters.npz" <<'PY'
import sys
import numpy as np

def hz_to_mel(hz):
    hz = np.asanyarray(hz, dtype=np.float64)
    mel = hz / (200.0 / 3)
    log = hz >= 1000.0
    return np.where(log, 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mel)

def mel_to_hz(mel):
    mel = np.asanyarray(mel, dtype=np.float64)
    hz = mel * (200.0 / 3)
    return np.where(mel >= 15.0, 1000.0 * np.exp(np.log(6.4) / 27.0 * (mel - 15.0)), hz)

def filters(bands):
    bins = np.linspace(0, 8000, 201)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), bands + 2))
    widths = np.diff(points)
    ramps = points[:, None] - bins[None, :]
    weights = np.zeros((bands, 201))
    for i in range(bands):
        weights[i] = np.maximum(0, np.minimum(-ramps[i] / widths[i], ramps[i + 2] / widths[i + 1]))
    weights *= (2.0 / (points[2:bands + 2] - points[:bands]))[:, None]
    return weights.astype(np.float32)

np.savez_compressed(sys.argv[1], mel_80=filters(80), mel_128=filters(128))
PY
	python3 "$converter" "$snapshot" "$work/whisper" "$work" >&2
	mv "$work/ggml-model.bin" "$ggml"
fi

version=$(dpkg-query -W -f '${Version}' whisper.cpp-tools)
table=$out/whisper-cli-$model.tsv
printf 'whisper-cli %s (whisper.cpp %s, ggml f16 from openai/whisper-%s, its default decoding, %d threads)\n' \
	"$model" "$version" "$model" "$threads" >"$table.part"
start=$SECONDS
for wav in "$recordings"/*.wav; do
	text=$(whisper-cli -m "$ggml" -l en -t "$threads" -nt -np -f "$wav" 2>/dev/null | tr '\n' ' ' | sed 's/  */ /g; s/^ //; s/ $//')
	printf '%s\t%s\n' "$(basename "$wav" .wav)" "$text" >>"$table.part"
done
mv "$table.part" "$table"
echo "whisper-cli-anchor: $table ($((SECONDS - start)) s for all recordings, model loads included)" >&2
cat "$table"
