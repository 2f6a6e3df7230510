#!/usr/bin/env bash
# ./dev install looks at the host's OBS before it builds or copies anything: an
# OBS built on Qt 5, one older than 30, and none at all are each refused with
# one sentence, and nothing lands in the user's home. The build environment's
# own OBS (30, Qt 6) passes the same check.
#   install_refusal.sh SOURCE_DIR QT5_OBS_DIR
set -euo pipefail
top=$1 qt5_obs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/old" "$work/none"
printf '#!/bin/sh\necho "OBS Studio - 29.1.3+dfsg-1 (linux)"\n' >"$work/old/obs"
chmod +x "$work/old/obs"
# A system without OBS: every command of this one except obs.
for command in /usr/local/bin/* /usr/bin/* /usr/sbin/* /sbin/* /bin/*; do
	name=${command##*/}
	[ "$name" = obs ] || [ -e "$work/none/$name" ] || ln -s "$command" "$work/none/$name"
done

failures=0
fail()
{
	echo "FAIL: $*"
	failures=$((failures + 1))
}

# refused NAME PATH WORDS: ./dev install fails with one line holding WORDS and what is needed.
refused()
{
	local name=$1 path=$2 words=$3
	local home=$work/home-$name out=$work/$name.out status=0
	mkdir -p "$home"
	env -u PARLANTA_IN_ROOT HOME="$home" PATH="$path" "$top/dev" install >"$out" 2>&1 || status=$?
	[ "$status" != 0 ] || fail "$name: ./dev install succeeded"
	[ "$(wc -l <"$out")" = 1 ] || fail "$name: not one line: $(cat "$out")"
	grep -qF -- "$words" "$out" || fail "$name: no '$words' in: $(cat "$out")"
	grep -qF "needs OBS Studio 30 or newer built on Qt 6" "$out" || fail "$name: what is needed is not said"
	[ -z "$(ls -A "$home")" ] || fail "$name: files written: $(find "$home" -mindepth 1)"
}

refused qt5 "$qt5_obs:$PATH" "$qt5_obs/obs is OBS Studio 30.2.3 built on Qt 5"
refused old "$work/old:$PATH" "$work/old/obs is OBS Studio 29.1.3"
refused none "$work/none" "no OBS Studio found"
"$top/tools/check-host-obs.sh" || fail "the build environment's OBS 30 on Qt 6 is refused"

[ "$failures" = 0 ] || exit 1
echo "install refusal: 1 passed, 0 failed"
