#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs
# each from its committed seed corpus with a fixed seed, bounded in runs and
# time (the bounds hold for each target):
#
#   fuzz_protocol  the frame cutter, the traffic line and server frames
#   fuzz_session   whole sessions of four clients against a real room
#
# The inputs a target finds join its corpus in the build directory, which
# later runs fuzz from; with KP_FUZZ_MERGE=1 those that add coverage are also
# copied into fuzz/corpus/<target>/, to be committed. Any crash, sanitizer
# report or broken invariant fails the run and leaves the input in the build
# directory. Where clang, its fuzzer runtime or SQLite's headers are missing
# the run is skipped with "skipped: ..." and exit 0, except in CI (KP_CI set),
# where that is a failure.
#
#   KP_FUZZ_BUILD_DIR (build-fuzz)  KP_FUZZ_SEED (1)
#   KP_FUZZ_RUNS (5000000)          KP_FUZZ_SECONDS (60)
#   KP_FUZZ_MERGE (0)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KP_FUZZ_BUILD_DIR:-build-fuzz}
SEED=${KP_FUZZ_SEED:-1}
RUNS=${KP_FUZZ_RUNS:-5000000}
MAX_SECONDS=${KP_FUZZ_SECONDS:-60}
MERGE=${KP_FUZZ_MERGE:-0}
TARGETS=(fuzz_protocol fuzz_session)

skip() {
  if [ -n "${KP_CI:-}" ]; then
    echo "fuzz: cannot run in CI: $*" >&2
    exit 1
  fi
  echo "fuzz: skipped: $*"
  exit 0
}

command -v clang++ >/dev/null 2>&1 || skip "clang++ is not installed"

# The compiler may be there without the libFuzzer or sanitizer runtimes.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1 \
  || skip "clang++ cannot link -fsanitize=fuzzer,address,undefined (libFuzzer or sanitizer runtime missing)"
printf '#include <sqlite3.h>\nint main() { return sqlite3_libversion_number() > 0 ? 0 : 1; }\n' >"$probe_dir/sqlite.cpp"
clang++ "$probe_dir/sqlite.cpp" -lsqlite3 -o "$probe_dir/sqlite" >/dev/null 2>&1 \
  || skip "the session target needs SQLite's headers (libsqlite3-dev)"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP_FUZZ=ON \
  >/dev/null
cmake --build "$BUILD_DIR" --target "${TARGETS[@]}"

# Options of one target beyond the common ones. A whole session allocates
# in Qt's caches as it goes, so libFuzzer's leak check would run after
# nearly every input and cost two thirds of the time; the session target
# checks instead that every connection it opened is gone after each input.
target_options() {
  case "$1" in
    fuzz_session) echo "-dict=fuzz/fuzz_session.dict -detect_leaks=0" ;;
  esac
}

for target in "${TARGETS[@]}"; do
  seeds="fuzz/corpus/$target"
  found="$BUILD_DIR/fuzz-found/$target"
  mkdir -p "$found"
  echo "fuzz: $target: seed $SEED, at most $RUNS runs or $MAX_SECONDS s"
  # shellcheck disable=SC2046 # the options are words
  "$BUILD_DIR/bin/$target" -seed="$SEED" -runs="$RUNS" -max_total_time="$MAX_SECONDS" -max_len=20000 \
    $(target_options "$target") -artifact_prefix="$BUILD_DIR/$target-" "$found" "$seeds"
  if [ "$MERGE" = 1 ]; then
    # shellcheck disable=SC2046
    "$BUILD_DIR/bin/$target" -merge=1 -max_len=20000 $(target_options "$target") "$seeds" "$found"
  fi
done
echo "fuzz: no crash"
