#!/usr/bin/env bash
# The Debian package in a root of the build's distribution (Debian 13, or
# unstable with PARLANTA_DISTRO=sid) that has nothing but OBS Studio: apt installs
# it with everything the module needs, OBS loads and initialises the module, and
# removing the package leaves none of its files. Each run works in a throw-away
# copy of a cached minimal root, so the cache stays as debootstrap and apt left it.
#   package_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 top=$2

if [ "$(id -u)" != 0 ]; then
	echo "package install: creating and entering a Debian root needs root; skipped"
	exit 77
fi

BR_TOP=$top
. "$top/tools/buildroot.sh"

# Only what a user's OBS has: obs-studio itself, Qt's X11 platform plugin (a
# recommendation of Qt GUI that a plain apt install brings) and an X server to run it on.
install_root_packages="obs-studio qt6-qpa-plugins xvfb xauth"

cache=$(br_install_root_cache)
cached_root=$cache/root
work=$cache/run
mkdir -p "$cache"
# One run at a time: runs share the cached root and the run folder.
exec 9>"$cache/lock"
flock -w 600 9
# Every mount of the copy lives in the private namespace of its in_root,
# so nothing is mounted here when the run folder is removed, also when it is
# what a killed run left behind.
rm -rf --one-file-system "$work"
mkdir -p "$work"
trap 'rm -rf --one-file-system "$work"' EXIT

# Runs a command in ROOT, in a PID namespace of its own as well as a mount
# namespace: whatever is still running there (OBS, Xvfb, a daemon an install
# started) ends with it, also when this script is killed.
#   in_root ROOT COMMAND...
in_root()
{
	BR_TOP=$top unshare --pid --fork --kill-child \
		/bin/bash -c '. "$BR_TOP/tools/buildroot.sh" && br_chroot_exec "$@"' in-root "$@"
}

ensure_install_root()
{
	local stamp
	stamp=$(echo "$BR_SUITE $install_root_packages" | sha256sum | cut -c1-16)
	if [ "$(cat "$cache/stamp" 2>/dev/null)" = "$stamp" ]; then
		return 0
	fi
	echo "package install: creating the cached install root in $cached_root (a few minutes)"
	rm -rf --one-file-system "$cache/root.partial" "$cached_root"
	timeout 900 bash -c '. "$0/tools/buildroot.sh" && br_debootstrap "$1" "$2"' "$top" \
		"$cache/root.partial" "$cache/debootstrap.log" || {
		tail -n 20 "$cache/debootstrap.log"
		exit 1
	}
	cp /etc/resolv.conf "$cache/root.partial/etc/resolv.conf"
	in_root "$cache/root.partial" timeout 900 /bin/sh -c "apt-get update -q &&
		DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $install_root_packages &&
		apt-get clean" >"$cache/apt.log" 2>&1 || {
		tail -n 20 "$cache/apt.log"
		exit 1
	}
	mv "$cache/root.partial" "$cached_root"
	echo "$stamp" >"$cache/stamp"
}

ensure_install_root

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
	cat "$work/cpack.log"
	exit 1
}
deb=$(ls "$work/package"/*.deb)
version=$(dpkg-deb -f "$deb" Version)
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$' >"$work/package-files"

root=$work/root
cp -a --reflink=auto "$cached_root" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mkdir -p "$root/tmp/out"

status=0
in_root "$root" timeout 300 /bin/bash "$top/tests/packaging/in_install_root.sh" \
	"/tmp/$(basename "$deb")" /tmp/out "$top" || status=$?

out=$root/tmp/out
failures=0
check() { if ! "$@"; then echo "FAIL: $*"; failures=$((failures + 1)); fi; }
has() { grep -qF -- "$1" "$out/obs.log"; }
lacks() { ! grep -qF -- "$1" "$out/obs.log"; }
absent() { [ ! -e "$root$1" ] && [ ! -L "$root$1" ]; }

check [ "$lintian_status" = 0 ]
check [ "$status" = 0 ]
check [ "$(cat "$out/exit-status" 2>/dev/null)" = 0 ]
check [ -s "$work/package-files" ]
check grep -qF "obs-studio (>= 30)" <(dpkg-deb -f "$deb" Depends)
check grep -qx /usr/lib/x86_64-linux-gnu/obs-plugins/parlanta-obs.so "$work/package-files"
check grep -qx /usr/share/obs/obs-plugins/parlanta-obs/locale/en-US.ini "$work/package-files"
check grep -qx /usr/share/doc/parlanta-obs/copyright "$work/package-files"
check grep -qx /usr/libexec/parlanta-obs/parlanta-devservice "$work/package-files"
check [ "$(cat "$out/service-status" 2>/dev/null)" = 0 ]
# Debian unstable puts OBS's data into obs-studio-common.
check [ "$(grep -cE '(^|, )obs-studio(-common)?[,:]' "$out/plugin-dir-owners")" = 2 ]
check lacks "parlanta-obs.so' not loaded"
check lacks "Failed to load 'en-US' text for module: 'parlanta-obs"
check has "[parlanta-obs] Loading Parlanta OBS plugin v$version"
check has "[parlanta-obs] Parlanta plugin initialized"
check grep -qx 'installed-before-remove' "$out/state"
check grep -qx 'not-installed' "$out/status-after-remove"
while IFS= read -r file; do
	check absent "$file"
done <"$work/package-files"
check absent /usr/share/obs/obs-plugins/parlanta-obs
check absent /usr/share/doc/parlanta-obs

if [ "$failures" -gt 0 ]; then
	for log in "$work/lintian.log" "$out/apt.log" "$out/service-help.log" "$out/obs.log" "$out/obs-stdout.log" \
		"$out/remove.log"; do
		[ -f "$log" ] || continue
		echo "--- ${log##*/} ---"
		tail -n 40 "$log"
	done
	exit 1
fi
echo "package install: 1 passed, 0 failed"
