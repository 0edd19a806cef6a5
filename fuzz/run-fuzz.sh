#!/usr/bin/env bash
# Builds the protocol fuzz target with clang in its own build directory and
# runs it from the committed seed corpus with a fixed seed, bounded in runs
# and time. Exits 0 with "skipped: ..." where clang or its fuzzer runtime is
# missing; any crash or sanitizer report fails the run.
#
#   KP_FUZZ_BUILD_DIR (build-fuzz)  KP_FUZZ_SEED (1)
#   KP_FUZZ_RUNS (5000000)          KP_FUZZ_SECONDS (60)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KP_FUZZ_BUILD_DIR:-build-fuzz}
SEED=${KP_FUZZ_SEED:-1}
RUNS=${KP_FUZZ_RUNS:-5000000}
MAX_SECONDS=${KP_FUZZ_SECONDS:-60}

skip() {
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

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP_FUZZ=ON \
  >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_protocol

# New inputs go to the build directory; the committed seeds are only read.
found="$BUILD_DIR/fuzz-found"
mkdir -p "$found"
echo "fuzz: seed $SEED, at most $RUNS runs or $MAX_SECONDS s"
"$BUILD_DIR/bin/fuzz_protocol" -seed="$SEED" -runs="$RUNS" -max_total_time="$MAX_SECONDS" -max_len=20000 \
  -artifact_prefix="$BUILD_DIR/" "$found" fuzz/corpus
echo "fuzz: no crash"
