# Sourced by ./dev. Decides whether this host can build the plug-in natively and,
# when it cannot, creates and enters a Debian 13 root that has every package of
# tools/packages.txt.

BR_SUITE=trixie
BR_PACKAGES_FILE="$BR_TOP/tools/packages.txt"
BR_CACHE="${PARLANTA_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlanta-obs}"

br_log() { printf '==> %s\n' "$*" >&2; }
br_die() { printf 'dev: %s\n' "$*" >&2; exit 1; }

br_packages() { grep -v -e '^\s*#' -e '^\s*$' "$BR_PACKAGES_FILE"; }

br_is_debian13_or_later()
{
	[ -r /etc/os-release ] || return 1
	local id version
	id=$(. /etc/os-release && echo "${ID:-}")
	version=$(. /etc/os-release && echo "${VERSION_ID:-0}")
	[ "$id" = debian ] && [ "${version%%.*}" -ge 13 ] 2>/dev/null
}

br_host_has_libraries()
{
	command -v pkg-config >/dev/null 2>&1 &&
		pkg-config --atleast-version=6.8 Qt6Core 2>/dev/null &&
		pkg-config --atleast-version=30 libobs 2>/dev/null
}

br_native_possible() { br_is_debian13_or_later || br_host_has_libraries; }

# On a Debian 13 host run as root, missing packages of the list are installed.
br_native_prepare()
{
	br_is_debian13_or_later && [ "$(id -u)" = 0 ] || return 0
	local missing=()
	local p
	for p in $(br_packages); do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	br_log "installing ${#missing[@]} missing packages"
	apt-get update -q
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The mirror is the one this host already uses for Debian.
br_mirror()
{
	if [ -n "${PARLANTA_DEBIAN_MIRROR:-}" ]; then
		echo "$PARLANTA_DEBIAN_MIRROR"
		return
	fi
	local uri
	uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
		awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }')
	[ -n "$uri" ] ||
		uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' \
			/etc/apt/sources.list 2>/dev/null)
	[ -n "$uri" ] || br_die "no Debian mirror found in the apt sources; set PARLANTA_DEBIAN_MIRROR"
	echo "$uri"
}

br_root_dir() { echo "$BR_CACHE/root-$BR_SUITE"; }

# The package is tried in a minimal Debian 13 that has nothing but OBS Studio,
# cached beside the build root and visible inside it at the same path.
br_install_root_cache() { echo "${PARLANTA_INSTALL_ROOT_CACHE:-$BR_CACHE/install-root-$BR_SUITE}"; }

br_packages_stamp() { br_packages | sort | sha256sum | cut -c1-16; }

br_ensure_host_tools()
{
	[ "$(id -u)" = 0 ] || br_die "creating the Debian 13 build root needs root"
	command -v debootstrap >/dev/null 2>&1 && command -v unshare >/dev/null 2>&1 && return 0
	br_log "installing debootstrap on the host"
	apt-get update -q
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap util-linux
}

br_bootstrap_root()
{
	local root=$1 mirror
	mirror=$(br_mirror)
	br_log "creating a minimal Debian 13 root in $root (about a minute)"
	rm -rf "$root.partial"
	mkdir -p "$BR_CACHE"
	debootstrap --variant=minbase "$BR_SUITE" "$root.partial" "$mirror" >"$BR_CACHE/debootstrap.log" 2>&1 ||
		br_die "debootstrap failed; see $BR_CACHE/debootstrap.log"
	mv "$root.partial" "$root"
}

br_install_packages()
{
	local root=$1 stamp=$2
	br_log "installing the package list into the build root (about two minutes)"
	cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
	br_chroot_exec "$root" /bin/sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -q --no-install-recommends $(br_packages | tr '\n' ' ')" ||
		br_die "package installation in the build root failed"
	echo "$stamp" >"$root/.parlanta-packages"
}

br_ensure_root()
{
	local root stamp
	root=$(br_root_dir)
	stamp=$(br_packages_stamp)
	if [ -f "$root/.parlanta-packages" ] && [ "$(cat "$root/.parlanta-packages")" = "$stamp" ]; then
		return 0
	fi
	br_ensure_host_tools
	[ -d "$root" ] || br_bootstrap_root "$root"
	br_install_packages "$root" "$stamp"
}

# Runs a command inside the root, in a private mount namespace so that every
# mount disappears with the command even if it is killed; the trap unmounts
# explicitly as well, in reverse order, whatever the exit status.
br_chroot_exec()
{
	local root=$1
	shift
	local shared
	shared=$(cd "$BR_TOP/.." && pwd)/shared
	[ -d "$shared" ] || shared=
	unshare --mount --propagation private /bin/bash "$BR_TOP/tools/enter-root.sh" "$root" "$BR_TOP" "$shared" "$@"
}

# Re-runs ./dev with the same arguments inside the root.
br_run_in_root()
{
	br_ensure_root
	local install_root_cache
	install_root_cache=$(br_install_root_cache)
	mkdir -p "$install_root_cache"
	PARLANTA_INSTALL_ROOT_CACHE=$install_root_cache BR_BIND_INSTALL_ROOT_CACHE=1 \
		br_chroot_exec "$(br_root_dir)" /bin/bash -c 'cd "$0" && exec ./dev "$@"' "$BR_TOP" "$@"
}
