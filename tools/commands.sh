#!/usr/bin/env bash
# The commands of ./dev, run where the packages are: natively on a Debian 13
# host or inside the build root.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$TOP"

step() { printf '==> %s\n' "$*" >&2; }

build_preset()
{
	local preset=$1
	step "configuring ($preset)"
	cmake --preset "$preset" >/dev/null
	step "building ($preset)"
	cmake --build --preset "$preset" -j "$(nproc)"
}

test_preset()
{
	local preset=$1
	build_preset "$preset"
	step "running the suite ($preset)"
	ctest --preset "$preset" -j "$(nproc)"
}

# Installs the built module and its data in the layout OBS looks for under a home folder.
install_module()
{
	local plugin
	plugin=$("$TOP/tools/install-module.sh" build/default/src/parlanta-obs.so data "$1")
	step "installed into $plugin"
}

# The Debian package of the release build; its path is the only thing on standard output.
package_deb()
{
	build_preset default >&2
	local out="$TOP/build/package"
	rm -rf "$out"
	step "packaging"
	cpack --config build/default/CPackConfig.cmake -B "$out" >&2
	ls "$out"/*.deb
}

# The main job, shown: OBS with the plug-in signed in and in a session with the
# development service in live mode (see tools/demo.py).
run_demo()
{
	build_preset default
	local out="$TOP/build/demo"
	rm -rf "$out"
	mkdir -p "$out/home"
	local headless=1
	[ -z "${DISPLAY:-}" ] || headless=
	[ -n "$headless" ] || step "OBS opens on $DISPLAY; quit OBS to end the demo"
	PARLANTA_DEMO_HEADLESS=$headless PARLANTA_KEEP_DISPLAY=1 PARLANTA_SESSION_HOME="$out/home" \
		"$TOP/tools/run-session.sh" python3 "$TOP/tools/demo.py" "$out" build/default/src/parlanta-obs.so data \
		build/default/devservice/parlanta-devservice
}

command=$1
shift
case "$command" in
build) build_preset default ;;
test)
	# Warnings are errors here, as in CI; the sanitizer build runs the suite again.
	test_preset ci
	test_preset asan
	;;
bench)
	build_preset default
	if [ "${1:-}" = obs ]; then
		# OBS's own processor time and memory with and without the plug-in, side by side.
		shift
		exec "$TOP/tools/run-session.sh" python3 "$TOP/bench/bench_obs.py" "$TOP/build/bench-obs" \
			build/default/src/parlanta-obs.so data build/default/devservice/parlanta-devservice "$@"
	fi
	"$TOP/tools/run-session.sh" "$TOP/build/default/bench/bench_capture" "$@"
	"$TOP/tools/run-session.sh" "$TOP/build/default/bench/bench_captions" "$@"
	;;
demo) run_demo ;;
package) package_deb ;;
install)
	[ -f build/default/src/parlanta-obs.so ] || build_preset default
	install_module "${1:-$HOME}"
	;;
shell)
	if [ $# -gt 0 ]; then
		exec bash "$@"
	fi
	exec bash -i
	;;
esac
