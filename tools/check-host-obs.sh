#!/usr/bin/env bash
# Succeeds when the host's OBS Studio can load the module: OBS 30 or newer,
# built on Qt 6. A Qt 6 module in an OBS built on Qt 5 would at best fail to
# load and at worst bring two Qt major versions into one process. Otherwise
# says in one sentence what is needed and fails.
set -euo pipefail

needed="the plug-in needs OBS Studio 30 or newer built on Qt 6, so nothing was installed"
refuse()
{
	printf 'dev: %s; %s.\n' "$1" "$needed" >&2
	exit 1
}

obs=$(command -v obs || true)
[ -n "$obs" ] || refuse "no OBS Studio found (there is no obs command on PATH)"

version=$(timeout 10 "$obs" --version 2>/dev/null | sed -n 's/^OBS Studio - \([0-9][0-9.]*\).*/\1/p' | head -n1 || true)
[ -n "$version" ] || refuse "$obs does not tell its OBS Studio version"
# Read whole before it is searched: grep -q leaving early would end ldd by
# SIGPIPE, and under pipefail a match would read as no match.
libraries=$(ldd "$obs" 2>/dev/null || true)
qt5=
case "$libraries" in
*libQt5*) qt5=" built on Qt 5" ;;
esac
if [ "${version%%.*}" -lt 30 ] || [ -n "$qt5" ]; then
	refuse "$obs is OBS Studio $version$qt5"
fi
