#!/usr/bin/env bash
# Runs inside a private mount namespace: mounts what the build root needs, binds
# the checkout (and ../shared) at the same paths, runs the command in the root
# and unmounts in reverse order however the command ends.
set -u
root=$1 top=$2 shared=$3
shift 3
mounted=()
cleanup()
{
	local i
	for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
		umount -l "${mounted[i]}" 2>/dev/null
	done
}
trap cleanup EXIT
mnt()
{
	local target=$1
	shift
	mkdir -p "$target" && mount "$@" "$target" && mounted+=("$target")
}
# The root a mount point of its own, so that a command inside can make a private mount namespace again.
mnt "$root" --bind "$root"
mnt "$root/proc" -t proc proc
mnt "$root/dev" --bind /dev
mnt "$root/dev/pts" --bind /dev/pts
mnt "$root/dev/shm" -t tmpfs shm
mnt "$root/sys" -t sysfs sys
mnt "$root$top" --bind "$top"
[ -n "$shared" ] && mnt "$root$shared" --bind "$shared"
# The host's certificate authorities, so that a download through a proxy the host trusts works inside too.
bundle=/etc/ssl/certs/ca-certificates.crt
if [ -f "$bundle" ] && [ -f "$root$bundle" ] && mount --bind "$bundle" "$root$bundle"; then
	mounted+=("$root$bundle")
fi
# The user's model cache, in the hub's layout, so that a model is fetched once for the host and every root.
hf_home=${HF_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/huggingface}
mkdir -p "$hf_home" && mnt "$root$hf_home" --bind "$hf_home"
# The package test's cached install root, for ./dev commands run in the build root.
if [ -n "${BR_BIND_INSTALL_ROOT_CACHE:-}" ]; then
	mnt "$root$PARLANTA_INSTALL_ROOT_CACHE" --bind "$PARLANTA_INSTALL_ROOT_CACHE"
fi
# A desktop session's X server, so that ./dev demo opens a real window there.
if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then
	mnt "$root/tmp/.X11-unix" --bind /tmp/.X11-unix
	if [ -f "${XAUTHORITY:-}" ]; then
		mkdir -p "$root$(dirname "$XAUTHORITY")" && touch "$root$XAUTHORITY"
		mnt "$root$XAUTHORITY" --bind "$XAUTHORITY"
	fi
fi
# The root starts from a clean environment; the project's own settings pass through.
passed=()
while IFS= read -r variable; do
	passed+=("$variable")
done < <(env | grep -E '^(PARLANTA|HF_HUB|HF_ENDPOINT)[A-Z_]*=' || true)
chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
	LANG=C.UTF-8 HF_HOME="$hf_home" CI="${CI:-}" DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" "${passed[@]}" PARLANTA_IN_ROOT=1 "$@"
