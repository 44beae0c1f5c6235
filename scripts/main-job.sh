#!/usr/bin/env bash
# Installs what is missing, builds, and decodes the bundled sample with the
# command-line tool: its information, then a WAV file of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEVOFLAC_TESTS=OFF -DZEVOFLAC_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
build/bin/zevoflac --version
build/bin/zevoflac info samples/sample.flac samples/sample.oga
mkdir -p out
build/bin/zevoflac decode -f samples/sample.flac -o out/sample.wav
echo "WAV written to $(pwd)/out/sample.wav"
