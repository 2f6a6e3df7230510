#!/usr/bin/env bash
# Fails when an include points the wrong way between the folders of a tree:
# src/ (the plug-in) and devservice/ (the development service), each given as
# an argument (default both).
#
# src/: the ground folder includes no other folder; session, audio, captions
# and signin use only the ground; the controller uses those and never the dock
# or the sign-in listener, which report to it through signals.
# devservice/: the ground (common) includes no other folder; the engines
# (recognition, translation, voices) and the models use only the ground; the
# pipeline wires those; the server uses the pipeline and the ground.
# In both, the root of the tree (src/: the composition root PluginParts and
# the module entry over it) wires every part: it may include
# any folder, and no folder includes it or any other file of the root.
set -uo pipefail
here=$(dirname "$0")
trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=("$here/../src" "$here/../devservice")

allowed_src()
{
	case $1 in
	common) echo "common" ;;
	session | audio | captions | signin) echo "common $1" ;;
	core) echo "common core session audio captions" ;;
	dock) echo "common core dock signin session" ;;
	*) echo "" ;;
	esac
}

allowed_devservice()
{
	case $1 in
	common) echo "common" ;;
	recognition | translation | voices | models) echo "common $1" ;;
	pipeline) echo "common recognition translation voices models pipeline" ;;
	server) echo "common pipeline server" ;;
	*) echo "" ;;
	esac
}

status=0
fail()
{
	echo "layout: $1" >&2
	status=1
}

# Checks the includes of the files in one folder ($3, empty for the root) of tree $1 (kind $2).
check()
{
	local src=$1 kind=$2 folder=$3
	local dir=$src/${folder:+$folder/}
	local ok
	if [ -z "$folder" ]; then
		ok=" $(for sub in "$src"/*/; do basename "$sub"; done | tr '\n' ' ') "
	else
		ok=" $("allowed_$kind" "$folder" | tr '\n' ' ') "
	fi
	while IFS= read -r hit; do
		local file=${hit%%:*}
		local name=${file#"$src"/}
		local target
		target=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"$hit")
		if [ -z "$target" ]; then
			# A bare name that is a file of the root would be an arrow back up.
			local bare
			bare=$(sed -n 's/.*#include "\([^/"]*\)".*/\1/p' <<<"$hit")
			[ -n "$folder" ] && [ -n "$bare" ] && [ -f "$src/$bare" ] &&
				fail "$name includes $bare, a file of the root of $(basename "$src")"
			continue
		fi
		case "$ok" in
		*" $target "*) ;;
		*) fail "$name includes $target/, which ${folder:-the root} of $(basename "$src") must not use" ;;
		esac
	done < <(grep -H '^#include "' "$dir"*.h "$dir"*.cpp 2>/dev/null)
}

for src in "${trees[@]}"; do
	src=${src%/}
	kind=$(basename "$(realpath "$src")")
	if ! declare -F "allowed_$kind" >/dev/null; then
		fail "no include rules for the tree $src"
		continue
	fi
	check "$src" "$kind" ""
	for dir in "$src"/*/; do
		check "$src" "$kind" "$(basename "$dir")"
	done
done
[ $status -eq 0 ] && echo "layout: every include points down"
exit $status
