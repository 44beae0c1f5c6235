#!/usr/bin/env bash
# Builds examples/decode_file.c against an installed prefix, through pkg-config
# or through find_package, runs it on the bundled samples and checks what it
# prints against metaflac's reading of the same file.
#   example_test.sh pkgconfig|cmake PREFIX LIBDIR SCRATCH EXAMPLES SAMPLES CMAKE CC
set -euo pipefail
way=$1 prefix=$2 lib=$3 scratch=$4 examples=$5 samples=$6 cmake=$7 cc=$8
source "$(dirname "$0")/installed_files.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
case $way in
pkgconfig)
    export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
    expect_eq "$(pkg-config --modversion zevoflac)" 2.4.2 "pkg-config version"
    plugin=$(pkg-config --variable=plugin zevoflac)
    [ -f "$plugin" ] || { echo "FAIL: pkg-config's plugin file $plugin is not there"; exit 1; }
    libdir=$(pkg-config --variable=libdir zevoflac)
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror "$examples/decode_file.c" \
        -o "$scratch/decode_file" $(pkg-config --cflags --libs zevoflac) -Wl,-rpath,"$libdir"
    ;;
cmake)
    "$cmake" -S "$examples" -B "$scratch" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_C_FLAGS=-Werror >/dev/null
    "$cmake" --build "$scratch"
    ;;
*)
    echo "unknown way: $way"
    exit 2
    ;;
esac

reference=$samples/sample.flac
total=$(metaflac --show-total-samples "$reference")
rate=$(metaflac --show-sample-rate "$reference")
for file in "$samples/sample.flac" "$samples/sample.oga"; do
    out=$scratch/$(basename "$file").txt
    env -u LD_LIBRARY_PATH "$scratch/decode_file" "$file" | tee "$out"
    grep -qx "length: $total sample frames" "$out" || { echo "FAIL: length of $file"; exit 1; }
    grep -qx "first second: $rate sample frames, peak [0-9.]*" "$out" || { echo "FAIL: first second of $file"; exit 1; }
    grep -qx "from frame $((total / 2)): $((total - total / 2)) sample frames to the end" "$out" ||
        { echo "FAIL: the read on from the middle of $file"; exit 1; }
    grep -qx "vendor: $(metaflac --show-vendor-tag "$reference")" "$out" || { echo "FAIL: vendor of $file"; exit 1; }
    diff <(metaflac --export-tags-to=- "$reference") <(sed -n 's/^tag: //p' "$out") ||
        { echo "FAIL: tags of $file"; exit 1; }
done
