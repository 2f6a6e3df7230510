#!/usr/bin/env bash
# Fails when an include points the wrong way between the folders of src/:
# the ground folder includes no other folder; session, audio, captions and
# signin use only the ground; the controller uses those and never the dock or
# the sign-in listener, which report to it through signals. The module entry
# at the root of src/ wires every part: it may include any folder, and no
# folder includes it or any other file of the root.
set -uo pipefail
src=${1:-$(dirname "$0")/../src}

folders=$(for dir in "$src"/*/; do basename "$dir"; done)

allowed()
{
	case $1 in
	"") echo "$folders" ;;
	common) echo "common" ;;
	session | audio | captions | signin) echo "common $1" ;;
	core) echo "common core session audio captions" ;;
	dock) echo "common core dock signin session" ;;
	*) echo "" ;;
	esac
}

status=0
fail()
{
	echo "layout: $1" >&2
	status=1
}

# Checks the includes of the files in one folder ($2, empty for the root).
check()
{
	local dir=$1 folder=$2
	local ok
	ok=" $(allowed "$folder" | tr '\n' ' ') "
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
				fail "$name includes $bare, a file of the module's root"
			continue
		fi
		case "$ok" in
		*" $target "*) ;;
		*) fail "$name includes $target/, which ${folder:-the root} must not use" ;;
		esac
	done < <(grep -H '^#include "' "$dir"*.h "$dir"*.cpp 2>/dev/null)
}

check "$src/" ""
for dir in "$src"/*/; do
	check "$dir" "$(basename "$dir")"
done
[ $status -eq 0 ] && echo "layout: every include points down"
exit $status
