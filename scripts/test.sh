#!/usr/bin/env bash
# Installs what is missing, then builds and tests in stages, each in a build
# directory of its own configured with every option it needs (so the main job
# may run before or after), warnings as errors, and stops at the first stage
# that fails. CI runs all of them:
#
#   gcc            GCC, RelWithDebInfo (build/): every test, including the
#                  scratch-prefix install, the example built against it and
#                  the Debian package; the benchmark is built
#   asan           GCC, Debug, AddressSanitizer and UndefinedBehaviorSanitizer
#                  (build-sanitize/): every test; any report fails the run
#   tsan           GCC, RelWithDebInfo, ThreadSanitizer (build-tsan/): the
#                  tests labelled tsan
#   gcc-release    GCC, Release (build-gcc-release/): every test
#   clang-debug    Clang, Debug (build-clang-debug/): every test
#   clang-release  Clang, Release (build-clang-release/): every test
#   fuzz           Clang, the libFuzzer harnesses (build-fuzz/): each runs for
#                  ZEVOFLAC_FUZZ_SECONDS (default 60) over the seed corpus;
#                  any finding fails the run (fuzz/README.md)
#
# `bash scripts/test.sh STAGE...` runs only the stages named.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
all_stages=(gcc asan tsan gcc-release clang-debug clang-release fuzz)
if [ $# -gt 0 ]; then
    stages=("$@")
else
    stages=("${all_stages[@]}")
fi

# Options every stage sets, whatever an earlier configure left in the cache.
common=(-DZEVOFLAC_TESTS=ON -DZEVOFLAC_WERROR=ON)
plain=(-DZEVOFLAC_SANITIZE=OFF -DZEVOFLAC_TSAN=OFF -DZEVOFLAC_BENCH=ON)

# configure DIR gcc|clang OPTION...: a directory configured before with another
# compiler starts afresh, since on a compiler switch CMake drops the options
# given with it.
configure() {
    local dir=$1 cc cxx
    case $2 in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    esac
    local cached
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
    if [ -n "$cached" ] && [ "$(command -v "$cached")" != "$(command -v $cxx)" ]; then
        echo "$dir was configured with $cached: configuring it afresh with $cxx"
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake -S . -B "$dir" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx "${common[@]}" "${@:3}"
}

configure_and_build() {
    configure "$@"
    cmake --build "$1" -j"$jobs"
}

run_tests() {
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs" "${@:2}"
}

stage_gcc() {
    configure_and_build build gcc "${plain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
}

stage_asan() {
    configure_and_build build-sanitize gcc -DCMAKE_BUILD_TYPE=Debug -DZEVOFLAC_SANITIZE=ON \
        -DZEVOFLAC_TSAN=OFF -DZEVOFLAC_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests build-sanitize
}

stage_tsan() {
    configure build-tsan gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVOFLAC_TSAN=ON \
        -DZEVOFLAC_SANITIZE=OFF -DZEVOFLAC_BENCH=OFF
    cmake --build build-tsan -j"$jobs" --target zevoflac_tsan_tests
    run_tests build-tsan -L tsan
}

stage_gcc-release() {
    configure_and_build build-gcc-release gcc "${plain[@]}" -DCMAKE_BUILD_TYPE=Release
    run_tests build-gcc-release
}

stage_clang-debug() {
    configure_and_build build-clang-debug clang "${plain[@]}" -DCMAKE_BUILD_TYPE=Debug
    run_tests build-clang-debug
}

stage_clang-release() {
    configure_and_build build-clang-release clang "${plain[@]}" -DCMAKE_BUILD_TYPE=Release
    run_tests build-clang-release
}

stage_fuzz() {
    bash fuzz/run-fuzzers.sh --seconds "${ZEVOFLAC_FUZZ_SECONDS:-60}"
}

for stage in "${stages[@]}"; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage: $stage (stages: ${all_stages[*]})" >&2
        exit 2
    fi
done

times=()
started=$SECONDS
for stage in "${stages[@]}"; do
    echo
    echo "==== stage $stage"
    begun=$SECONDS
    "stage_$stage"
    times+=("$(printf '  %-14s %5d s' "$stage" $((SECONDS - begun)))")
    echo "==== stage $stage passed in $((SECONDS - begun)) s"
done

echo
echo "==== all stages passed in $((SECONDS - started)) s"
printf '%s\n' "${times[@]}"
