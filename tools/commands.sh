#!/usr/bin/env bash
# The commands of ./dev, run where the packages are: natively on a host of the
# chosen distribution (PARLANTA_DISTRO, Debian 13 by default) or inside its build root.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$TOP"

# Debian 13 builds in build/, another distribution beside it (build-sid/); the
# presets read the suffix, so cmake and ctest in ./dev shell find the same trees.
DISTRO=${PARLANTA_DISTRO:-trixie}
if [ "$DISTRO" = trixie ]; then
	export PARLANTA_BUILD_SUFFIX=
else
	export PARLANTA_BUILD_SUFFIX=-$DISTRO
fi
BUILD=build$PARLANTA_BUILD_SUFFIX

step() { printf '==> %s\n' "$*" >&2; }

# Runs a part of the suite and says how long it took (the figures in the README).
timed()
{
	local what=$1 start=$SECONDS
	shift
	"$@"
	step "$what on $DISTRO: $((SECONDS - start)) s"
}

# The Whisper models of the recognition benchmark, fetched once into the hub
# cache by the service's --prepare (prepare_models); whisper-cli's
# transcriptions (tools/whisper-cli-anchor.sh, on Debian unstable) are printed
# beside them when they are there.
bench_recognition()
{
	local models=() model snapshot anchor
	for model in tiny=Xenova/whisper-tiny base=onnx-community/whisper-base; do
		snapshot=$(hub_snapshot "${model#*=}") && models+=("${model%%=*}=$snapshot")
	done
	for anchor in build*/bench-recognition/whisper-cli-*.tsv; do
		[ -f "$anchor" ] && models+=(--anchor "$anchor")
	done
	"$TOP/$BUILD/default/bench/bench_recognition" "${models[@]}"
}

# The folder of a model's current snapshot in the hub cache; fails when it is not there.
hub_snapshot()
{
	local dir=${HF_HUB_CACHE:-${HF_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/huggingface}/hub}/models--${1//\//--}
	[ -f "$dir/refs/main" ] && [ -d "$dir/snapshots/$(cat "$dir/refs/main")" ] &&
		echo "$dir/snapshots/$(cat "$dir/refs/main")"
}

build_preset()
{
	local preset=$1
	step "configuring ($preset)"
	cmake --preset "$preset" >/dev/null
	step "building ($preset)"
	cmake --build --preset "$preset" -j "${PARLANTA_JOBS:-$(nproc)}"
}

# The models the suite, the demo and the benchmarks read, fetched once into the
# hub cache (shared with the host and every root) by the service's own
# --prepare, and reused from there: the suite runs on the smallest ones.
# Without them the service falls back to its older engines, and says so.
prepare_models()
{
	local service=$1 size=$2
	[ -x "$service" ] || return 0
	step "models for Whisper $size and the languages the suite speaks"
	"$service" --whisper "$size" --prepare en,es,fr,de,it | grep -v '^progress ' >&2 ||
		step "some models could not be fetched: the service uses its fallback engines for them"
}

test_preset()
{
	local preset=$1
	build_preset "$preset"
	prepare_models "$BUILD/$preset/devservice/parlanta-devservice" tiny
	step "running the suite ($preset)"
	ctest --preset "$preset" -j "${PARLANTA_JOBS:-$(nproc)}" || failed_checks "$BUILD/$preset"
}

# A failing suite's own verdicts, repeated last, where a reader of a long log
# looks first.
failed_checks()
{
	step "the failed checks"
	grep -h -A4 -E '^FAIL!|^FAIL:|^not ok ' "$1/Testing/Temporary/LastTest.log" >&2 || true
	return 1
}

# Installs the built module and its data in the layout OBS looks for under a
# home folder, with the local service beside the module for sessions on this computer.
install_module()
{
	local plugin service=$BUILD/default/devservice/parlanta-devservice
	[ -x "$service" ] || service=
	plugin=$("$TOP/tools/install-module.sh" $BUILD/default/src/parlanta-obs.so data "$1" $service)
	step "installed into $plugin"
}

# The Debian package of the release build; its path is the only thing on standard output.
package_deb()
{
	build_preset default >&2
	local out="$TOP/$BUILD/package"
	rm -rf "$out"
	step "packaging"
	cpack --config $BUILD/default/CPackConfig.cmake -B "$out" >&2
	ls "$out"/*.deb
}

# The main job, shown: OBS with the plug-in signed in and in a session with the
# development service in live mode (see tools/demo.py).
run_demo()
{
	build_preset default
	prepare_models $BUILD/default/devservice/parlanta-devservice base
	local out="$TOP/$BUILD/demo"
	rm -rf "$out"
	mkdir -p "$out/home"
	local headless=1
	[ -z "${DISPLAY:-}" ] || headless=
	[ -n "$headless" ] || step "OBS opens on $DISPLAY; quit OBS to end the demo"
	PARLANTA_DEMO_HEADLESS=$headless PARLANTA_KEEP_DISPLAY=1 PARLANTA_SESSION_HOME="$out/home" \
		"$TOP/tools/run-session.sh" python3 "$TOP/tools/demo.py" "$out" $BUILD/default/src/parlanta-obs.so data \
		$BUILD/default/devservice/parlanta-devservice
}

# A long run of real OBS with the plug-in against a scripted service on
# loopback that injects faults; prints what was heard, caption delays, the
# memory slope and the exit (see tests/e2e/obs_soak.py).
run_soak()
{
	local minutes=${1:-30} out="$TOP/$BUILD/soak"
	build_preset default
	rm -rf "$out"
	mkdir -p "$out"
	step "soaking OBS with the plug-in for $minutes min"
	"$TOP/tools/run-session.sh" python3 "$TOP/tests/e2e/obs_soak.py" "$minutes" $BUILD/default/src/parlanta-obs.so \
		"$TOP" "$out"
}

FUZZ_TARGETS="fuzz_server_text fuzz_speech_clips fuzz_config fuzz_caption_sheet fuzz_oauth_request"

# Runs libFuzzer targets for a bounded time each, from the seed corpus kept in
# the tree; what they add goes to a corpus under build/fuzz, and an input that
# breaks a check is saved there and fails the command.
run_fuzz()
{
	local targets=${1:-all} seconds=${2:-60} target failed=0
	[ "$targets" = all ] && targets=$FUZZ_TARGETS
	build_preset fuzz
	for target in $targets; do
		local seeds="$TOP/tests/fuzz/corpus/$target" corpus="$TOP/$BUILD/fuzz/corpus/$target"
		local log="$TOP/$BUILD/fuzz/$target.log"
		[ -d "$seeds" ] || { echo "no fuzz target '$target' (have: $FUZZ_TARGETS)" >&2; return 2; }
		mkdir -p "$corpus" "$TOP/$BUILD/fuzz/artifacts"
		step "fuzzing $target for $seconds s"
		# The third-party libraries' own leaks are left out as in the sanitizer suite.
		if ! LSAN_OPTIONS="suppressions=$TOP/tests/support/lsan.supp:print_suppressions=0" \
			"$TOP/tools/run-session.sh" "$TOP/$BUILD/fuzz/tests/fuzz/$target" -max_total_time="$seconds" \
			-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix="$TOP/$BUILD/fuzz/artifacts/$target-" "$corpus" "$seeds" >"$log" 2>&1; then
			tail -n 40 "$log" >&2
			step "$target FAILED; the input is in $BUILD/fuzz/artifacts/"
			failed=1
			continue
		fi
		step "$target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, corpus $(find "$corpus" -type f | wc -l) inputs"
	done
	return "$failed"
}

# ThreadSanitizer over the suites where threads meet: the session client, the
# uplink ring, the capture and the controller. Any report fails the run
# (halt_on_error in the preset); what the uninstrumented Qt and libobs do out
# of the tool's sight is suppressed in tests/support/tsan.supp.
test_tsan()
{
	local suites
	step "configuring (tsan)"
	cmake --preset tsan >/dev/null
	# Only what the threaded suites run: their own programs and the service
	# that fetches their models (most of the tree is never run here).
	suites=$(ctest --preset tsan -N | sed -n 's/^ *Test *#[0-9]*: \(tst_.*\)$/\1/p')
	step "building the threaded suites (tsan)"
	cmake --build --preset tsan -j "${PARLANTA_JOBS:-$(nproc)}" --target $suites parlanta-devservice
	step "running the threaded suites (tsan): session, ring, capture, controller and the neural voice"
	ctest --preset tsan -j "${PARLANTA_JOBS:-$(nproc)}" || failed_checks "$BUILD/tsan"
}

command=$1
shift
case "$command" in
build) build_preset default ;;
test)
	# Warnings are errors here, as in CI; the sanitizer build runs the suite again.
	timed "ci preset" test_preset ci
	[ "${1:-}" = ci ] && exit 0
	timed "asan preset" test_preset asan
	timed "tsan preset" test_tsan
	# A short bounded run of every fuzz target from its seeds.
	timed "fuzz targets" run_fuzz all "${PARLANTA_FUZZ_SECONDS:-15}"
	;;
fuzz) run_fuzz "${1:-all}" "${2:-60}" ;;
soak) run_soak "${1:-30}" ;;
bench)
	build_preset default
	prepare_models $BUILD/default/devservice/parlanta-devservice tiny
	prepare_models $BUILD/default/devservice/parlanta-devservice base
	if [ "${1:-}" = recognition ]; then
		bench_recognition
		exit 0
	fi
	if [ "${1:-}" = obs ]; then
		# OBS's own processor time and memory with and without the plug-in, side by side.
		shift
		exec "$TOP/tools/run-session.sh" python3 "$TOP/bench/bench_obs.py" "$TOP/$BUILD/bench-obs" \
			$BUILD/default/src/parlanta-obs.so data $BUILD/default/devservice/parlanta-devservice "$@"
	fi
	"$TOP/tools/run-session.sh" "$TOP/$BUILD/default/bench/bench_capture" "$@"
	"$TOP/tools/run-session.sh" "$TOP/$BUILD/default/bench/bench_captions" "$@"
	# The live pipeline end to end: caption delays, stages, processor and memory.
	"$TOP/tools/run-session.sh" "$TOP/$BUILD/default/bench/bench_pipeline" \
		"$TOP/$BUILD/default/devservice/parlanta-devservice"
	bench_recognition
	"$TOP/tools/run-session.sh" "$TOP/$BUILD/default/bench/bench_voices" "$@"
	# The translation engines' print-out, over models fetched once into the hub
	# cache (flan-t5-small, which the service does not use, is only compared here).
	for model in google-t5/t5-small google/flan-t5-small google/flan-t5-base; do
		"$TOP/$BUILD/default/devservice/parlanta-devservice" --fetch "$model" config.json spiece.model \
			model.safetensors >/dev/null
	done
	"$TOP/$BUILD/default/bench/bench_translation"
	;;
demo) run_demo ;;
package) package_deb ;;
install)
	[ -f $BUILD/default/src/parlanta-obs.so ] || build_preset default
	install_module "${1:-$HOME}"
	;;
shell)
	if [ $# -gt 0 ]; then
		exec bash "$@"
	fi
	exec bash -i
	;;
esac
