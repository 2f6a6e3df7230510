# Sourced by ./dev. Decides whether this host can build the plug-in natively and,
# when it cannot, creates and enters a Debian root of the chosen distribution
# that has every package of its list.
#
# PARLANTA_DISTRO chooses the distribution: trixie (Debian 13, the default) or
# sid (Debian unstable, the newest OBS and Qt). Each has a root of its own in
# the cache; tools/packages.txt lists the packages for Debian 13, and
# tools/packages-SUITE.txt the names that differ in another suite.

BR_SUITES="trixie sid"
BR_SUITE=${PARLANTA_DISTRO:-trixie}
case " $BR_SUITES " in
*" $BR_SUITE "*) ;;
*)
	printf 'dev: PARLANTA_DISTRO=%s is not one of: %s\n' "$BR_SUITE" "$BR_SUITES" >&2
	exit 2
	;;
esac
BR_PACKAGES_FILE="$BR_TOP/tools/packages.txt"
BR_CACHE="${PARLANTA_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlanta-obs}"

br_log() { printf '==> %s\n' "$*" >&2; }
br_die() { printf 'dev: %s\n' "$*" >&2; exit 1; }

br_suite_name()
{
	case "$1" in
	trixie) echo "Debian 13" ;;
	sid) echo "Debian unstable" ;;
	esac
}

# The build trees of a suite other than Debian 13 sit beside the default ones
# (build-sid/ beside build/), so that both can be built from one checkout.
br_build_suffix() { [ "$BR_SUITE" = trixie ] || echo "-$BR_SUITE"; }

# The list for Debian 13, with the suite's own names where they differ: a line
# "NAME OTHER" of tools/packages-SUITE.txt puts OTHER in place of NAME, "NAME -"
# leaves NAME out and "- OTHER" adds OTHER.
br_packages()
{
	local overrides="$BR_TOP/tools/packages-$BR_SUITE.txt"
	[ -f "$overrides" ] || overrides=/dev/null
	awk 'FILENAME == ARGV[1] { if ($1 !~ /^#/ && NF >= 2) { if ($1 == "-") extra[$2] = 1; else swap[$1] = $2 }; next }
		/^[ \t]*(#|$)/ { next }
		{ name = $1; if (name in swap) name = swap[name]; if (name != "-") print name }
		END { for (name in extra) print name }' "$overrides" "$BR_PACKAGES_FILE"
}

# Whether the host is the chosen suite itself: Debian 13 for trixie; a Debian
# whose version file names sid for unstable.
br_host_is_suite()
{
	[ -r /etc/os-release ] || return 1
	local id version
	id=$(. /etc/os-release && echo "${ID:-}")
	[ "$id" = debian ] || return 1
	case "$BR_SUITE" in
	trixie)
		version=$(. /etc/os-release && echo "${VERSION_ID:-0}")
		[ "${version%%.*}" = 13 ]
		;;
	sid) grep -q sid /etc/debian_version 2>/dev/null ;;
	esac
}

br_host_is_debian()
{
	[ -r /etc/os-release ] && [ "$(. /etc/os-release && echo "${ID:-}")" = debian ]
}

br_host_has_libraries()
{
	command -v pkg-config >/dev/null 2>&1 &&
		pkg-config --atleast-version=6.8 Qt6Core 2>/dev/null &&
		pkg-config --atleast-version=30 libobs 2>/dev/null
}

# Another distribution that has the libraries builds the default suite natively.
br_native_possible()
{
	br_host_is_suite || { [ "$BR_SUITE" = trixie ] && ! br_host_is_debian && br_host_has_libraries; }
}

# On a host of the suite run as root, missing packages of the list are installed.
br_native_prepare()
{
	br_host_is_suite && [ "$(id -u)" = 0 ] || return 0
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

# The package is tried in a minimal root of the suite that has nothing but OBS Studio,
# cached beside the build root and visible inside it at the same path.
br_install_root_cache() { echo "${PARLANTA_INSTALL_ROOT_CACHE:-$BR_CACHE/install-root-$BR_SUITE}"; }

br_packages_stamp() { br_packages | sort | sha256sum | cut -c1-16; }

br_ensure_host_tools()
{
	[ "$(id -u)" = 0 ] || br_die "creating the $(br_suite_name "$BR_SUITE") build root needs root"
	command -v debootstrap >/dev/null 2>&1 && command -v unshare >/dev/null 2>&1 && return 0
	br_log "installing debootstrap on the host"
	apt-get update -q
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap util-linux
}

# A minimal root of the suite in DIR, with apt set up for the suite's mirror.
# The mirror may be a snapshot whose unstable Release file is past the date it
# names as valid until; its signatures still check, so only that date is not.
#   br_debootstrap DIR LOG
br_debootstrap()
{
	local dir=$1 log=$2
	debootstrap --variant=minbase "$BR_SUITE" "$dir" "$(br_mirror)" >"$log" 2>&1 || return 1
	[ "$BR_SUITE" = trixie ] ||
		echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/80parlanta-snapshot"
}

br_bootstrap_root()
{
	local root=$1
	br_log "creating a minimal $(br_suite_name "$BR_SUITE") root in $root (about a minute)"
	rm -rf "$root.partial"
	mkdir -p "$BR_CACHE"
	br_debootstrap "$root.partial" "$BR_CACHE/debootstrap-$BR_SUITE.log" ||
		br_die "debootstrap failed; see $BR_CACHE/debootstrap-$BR_SUITE.log"
	mv "$root.partial" "$root"
}

br_install_packages()
{
	local root=$1 stamp=$2
	br_log "installing the package list into the build root (about two minutes)"
	cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
	# Several checkouts may share one root: the second waits for the first's dpkg lock.
	br_chroot_exec "$root" /bin/sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends $(br_packages | tr '\n' ' ')" ||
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
	PARLANTA_DISTRO=$BR_SUITE PARLANTA_INSTALL_ROOT_CACHE=$install_root_cache BR_BIND_INSTALL_ROOT_CACHE=1 \
		br_chroot_exec "$(br_root_dir)" /bin/bash -c 'cd "$0" && exec ./dev "$@"' "$BR_TOP" "$@"
}
