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

run_demo()
{
	build_preset default
	local out="$TOP/build/demo"
	rm -rf "$out"
	mkdir -p "$out/home"
	install_module "$out/home"
	# A caption language, so that its caption source shows in the scene, and the dock shown.
	mkdir -p "$out/home/.config/parlanta-obs"
	printf '{"dockVisible": true, "targetLanguages": [{"code": "de", "dubbing": false, "captions": true}]}\n' \
		>"$out/home/.config/parlanta-obs/config.json"
	if [ -n "${DISPLAY:-}" ]; then
		step "starting OBS with the plug-in on $DISPLAY; quit OBS to end the demo"
		"$TOP/tools/run-obs.sh" "$out/home" "$out" 0
	else
		step "starting OBS with the plug-in under Xvfb for ${PARLANTA_DEMO_SECONDS:-25} s"
		"$TOP/tools/run-obs.sh" "$out/home" "$out" "${PARLANTA_DEMO_SECONDS:-25}"
		step "screenshot: $out/screenshot.png"
	fi
	step "OBS log:    $out/obs.log"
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
