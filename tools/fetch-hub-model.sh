#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fetches files of a model from the Hugging Face hub into the standard hub
# cache ($HF_HOME/hub, default ~/.cache/huggingface/hub; HF_ENDPOINT honoured),
# with a progress line per file, resuming a download that was cut off:
#   tools/fetch-hub-model.sh ORG/NAME FILE...
# A file already in the cache is not fetched again. A large file's checksum
# (its etag is its SHA-256) is checked before it enters the cache.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 ORG/NAME FILE..." >&2; exit 2; }
repo=$1
shift
endpoint=${HF_ENDPOINT:-https://huggingface.co}
hub=${HF_HOME:-$HOME/.cache/huggingface}/hub
folder=$hub/models--${repo//\//--}
mkdir -p "$folder/blobs" "$folder/refs" "$folder/snapshots"

header()
{
	sed -n "s/^ *$1: *//Ip" <<<"$2" | tail -n 1 | tr -d '\r"'
}

for file in "$@"; do
	url=$endpoint/$repo/resolve/main/$file
	headers=$(wget -S --spider --max-redirect=0 "$url" 2>&1 || true)
	etag=$(header 'x-linked-etag' "$headers")
	[ -n "$etag" ] || etag=$(header etag "$headers")
	commit=$(header 'x-repo-commit' "$headers")
	if [ -z "$etag" ] || [ -z "$commit" ]; then
		echo "fetch-hub-model: $repo/$file is not served (${headers##*HTTP/1.1 })" >&2
		exit 1
	fi
	echo "$commit" >"$folder/refs/main"
	link=$folder/snapshots/$commit/$file
	blob=$folder/blobs/$etag
	if [ ! -e "$blob" ]; then
		echo "fetch-hub-model: $repo/$file"
		wget -q --show-progress --progress=bar:force:noscroll -c -O "$blob.incomplete" "$url"
		if [[ $etag =~ ^[0-9a-f]{64}$ ]] && [ "$(sha256sum <"$blob.incomplete" | cut -d' ' -f1)" != "$etag" ]; then
			rm -f "$blob.incomplete"
			echo "fetch-hub-model: $repo/$file: wrong checksum, removed" >&2
			exit 1
		fi
		mv "$blob.incomplete" "$blob"
	fi
	mkdir -p "$(dirname "$link")"
	ln -sfn "$(realpath --relative-to="$(dirname "$link")" "$blob")" "$link"
done
