#!/usr/bin/env bash
# Fails when an include points the wrong way between the folders of src/:
# the ground folder includes no other folder; session, audio, captions and
# signin use only the ground; the controller uses those and never the dock or
# the sign-in listener, which report to it through signals. The module entry
# wires every part and may include any of them.
set -uo pipefail
src=${1:-$(dirname "$0")/../src}

allowed()
{
	case $1 in
	common) echo "common" ;;
	session | audio | captions | signin) echo "common $1" ;;
	core) echo "common core session audio captions" ;;
	dock) echo "common core dock signin session" ;;
	*) echo "" ;;
	esac
}

status=0
for dir in "$src"/*/; do
	folder=$(basename "$dir")
	ok=$(allowed "$folder")
	while IFS= read -r hit; do
		file=${hit%%:*}
		target=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"$hit")
		[ -n "$target" ] || continue
		[ "$(basename "$file")" = module_entry.cpp ] && [ "$folder" = core ] && continue
		case " $ok " in
		*" $target "*) ;;
		*)
			echo "layout: ${file#"$src"/} includes $target/, which $folder/ must not use" >&2
			status=1
			;;
		esac
	done < <(grep -H '^#include "[a-z_]*/' "$dir"*.h "$dir"*.cpp 2>/dev/null)
done
[ $status -eq 0 ] && echo "layout: every include points down"
exit $status
