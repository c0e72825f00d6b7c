#!/usr/bin/env bash
# Builds the test suite with a sanitizer and runs it:
#   scripts/sanitize.sh address   every test but the DAW's (Ardour cannot load a sanitized plug-in),
#                                 under AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    the stress tests under ThreadSanitizer
# Suppressions are in tests/sanitizers/, each with the reason it is there.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: sanitize.sh address|thread}"
build="${BUILD_DIR:-$root/build-$kind}"
supp="$root/tests/sanitizers"

bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "[sanitize] configuring $kind build in $build"
    # -O1 and line tables only: what the sanitizers need for fast enough tests
    # and file:line in their reports, at about half the compile time of -O2 -g.
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE="$kind" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
fi

case "$kind" in
    address)
        targets=(VelmoraTests_dsp VelmoraTests_unit VelmoraTests_host VelmoraTests_gui VelmoraTests_stress)
        labels="dsp|unit|host|gui|stress"
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
        export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
        ;;
    thread)
        targets=(VelmoraTests_stress)
        labels="stress"
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
        ;;
    *)
        echo "sanitize.sh: unknown sanitizer $kind" >&2
        exit 2
        ;;
esac

args=()
for t in "${targets[@]}"; do args+=(--target "$t"); done
echo "[sanitize] building ${targets[*]} ($kind)"
cmake --build "$build" -j"$(nproc)" "${args[@]}"

cd "$build"
echo "[sanitize] running labels $labels under the $kind sanitizer"
if [ -n "${DISPLAY:-}" ]; then
    ctest --output-on-failure --timeout 1800 -L "$labels"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 1800 -L "$labels"
fi
