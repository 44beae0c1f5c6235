#!/usr/bin/env bash
# Makes the seed corpus of the harnesses in OUT (made afresh):
#
#   bash fuzz/make-corpus.sh SEEDS_PROGRAM OUT
#
# SEEDS_PROGRAM is the build's bin/zevoflac_fuzz_seeds, which writes small
# native and Ogg files of every depth and channel count, cut to their first
# KiB. To them come the first KiB of each file of the public decoder testbench
# beside the repository (../shared/testbench/subset), native as they are and
# re-encoded into Ogg by the flac tool. Nothing here is committed: the
# testbench stays where it is, and the corpus lives in the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seeds_program=$1
out=$2
cut=6144

rm -rf "$out"
mkdir -p "$out"
"$seeds_program" "$out" >/dev/null

testbench="$top/../shared/testbench/subset"
if [ ! -d "$testbench" ]; then
  echo "make-corpus: no testbench at $testbench; generated seeds only" >&2
else
  for file in "$testbench"/*.flac; do
    number=$(basename "$file" | cut -d' ' -f1)
    head -c "$cut" "$file" >"$out/testbench-$number.flac"
    # The start of the audio again, as Ogg FLAC of the same format.
    if flac -s -d -c --until=8192 "$file" 2>/dev/null | flac -s --ogg -c - 2>/dev/null |
         head -c "$cut" >"$out/testbench-$number.oga"; then :; fi
    [ -s "$out/testbench-$number.oga" ] || rm -f "$out/testbench-$number.oga"
  done
fi
echo "make-corpus: $(ls "$out" | wc -l) seed files in $out"
