#!/usr/bin/env bash
# Builds examples/decode_file.c against an installed prefix with the README's
# own commands for WAY (pkgconfig or cmake), as they stand with PREFIX put in,
# runs it on the bundled samples and checks what it prints against metaflac's
# reading of the same file. The pkg-config build is also compiled with CC and
# every warning an error, and the CMake one configured with CC and -Werror.
#   example_test.sh pkgconfig|cmake PREFIX LIBDIR SCRATCH SOURCE_DIR CC
set -euo pipefail
way=$1 prefix=$2 lib=$3 scratch=$4 source=$5 cc=$6
source "$(dirname "$0")/installed_files.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
# The README's commands run from the repository's top folder.
ln -s "$source/examples" "$scratch/examples"
ln -s "$source/samples" "$scratch/samples"

# The indented lines below the README's marker "<!-- example build: WAY -->",
# with PREFIX in place; the README names amd64's multiarch directory.
readme_commands() {
    awk -v marker="<!-- example build: $1 -->" '
        $0 == marker { inside = 1; next }
        inside && /^    / { print substr($0, 5); next }
        inside && NF { exit }' "$source/README.md" |
        sed -e "s|\bPREFIX\b|$prefix|g" -e "s|lib/x86_64-linux-gnu|$lib|g"
}

case $way in
pkgconfig)
    commands=$(readme_commands pkg-config)
    ;;
cmake)
    commands=$(readme_commands cmake)
    # CMake takes the compiler and its flags from these at the first configure.
    export CC=$cc CFLAGS=-Werror
    ;;
*)
    echo "unknown way: $way"
    exit 2
    ;;
esac
[ -n "$commands" ] || { echo "FAIL: the README has no example build for $way"; exit 1; }
echo "the README's commands:"
echo "$commands"
(cd "$scratch" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH bash -euo pipefail -c "$commands") ||
    { echo "FAIL: the README's example build for $way failed"; exit 1; }

case $way in
pkgconfig)
    program=$scratch/decode_file
    export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
    expect_eq "$(pkg-config --modversion zevoflac)" 2.4.2 "pkg-config version"
    plugin=$(pkg-config --variable=plugin zevoflac)
    [ -f "$plugin" ] || { echo "FAIL: pkg-config's plugin file $plugin is not there"; exit 1; }
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror -c "$source/examples/decode_file.c" \
        -o "$scratch/decode_file.o" $(pkg-config --cflags zevoflac)
    ;;
cmake)
    program=$scratch/build-examples/decode_file
    ;;
esac
[ -x "$program" ] || { echo "FAIL: the README's commands made no $program"; exit 1; }

reference=$source/samples/sample.flac
total=$(metaflac --show-total-samples "$reference")
rate=$(metaflac --show-sample-rate "$reference")
for file in "$source/samples/sample.flac" "$source/samples/sample.oga"; do
    out=$scratch/$(basename "$file").txt
    env -u LD_LIBRARY_PATH "$program" "$file" | tee "$out"
    grep -qx "length: $total sample frames" "$out" || { echo "FAIL: length of $file"; exit 1; }
    grep -qx "first second: $rate sample frames, peak [0-9.]*" "$out" || { echo "FAIL: first second of $file"; exit 1; }
    grep -qx "from frame $((total / 2)): $((total - total / 2)) sample frames to the end" "$out" ||
        { echo "FAIL: the read on from the middle of $file"; exit 1; }
    grep -qx "vendor: $(metaflac --show-vendor-tag "$reference")" "$out" || { echo "FAIL: vendor of $file"; exit 1; }
    diff <(metaflac --export-tags-to=- "$reference") <(sed -n 's/^tag: //p' "$out") ||
        { echo "FAIL: tags of $file"; exit 1; }
done
