#!/usr/bin/env bash
# Installs what is missing, builds, and decodes the bundled sample with the
# command-line tool: its information, then a WAV file of it. Configures build/
# with every option it relies on, so it may run before or after the test
# command; warnings do not stop this build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEVOFLAC_TESTS=OFF -DZEVOFLAC_BENCH=OFF \
    -DZEVOFLAC_SANITIZE=OFF -DZEVOFLAC_TSAN=OFF -DZEVOFLAC_WERROR=OFF
cmake --build build -j"$(nproc)"
build/bin/zevoflac --version
build/bin/zevoflac info samples/sample.flac samples/sample.oga
mkdir -p out
build/bin/zevoflac decode -f samples/sample.flac -o out/sample.wav
echo "WAV written to $(pwd)/out/sample.wav"
