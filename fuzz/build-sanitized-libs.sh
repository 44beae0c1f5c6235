#!/usr/bin/env bash
# For deeper fuzzing runs: rebuilds libogg and libFLAC from Debian's own source
# packages (the versions the machine runs) with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer's coverage and libFLAC's assertions,
# into a prefix; then configures a fuzzing build against them.
#
#   bash fuzz/build-sanitized-libs.sh [PREFIX] [BUILD_DIR]
#
# PREFIX defaults to build-fuzz-libs, BUILD_DIR to build-fuzz-deep, both in the
# repository's top folder. Needs root for apt (deb-src entries are added for
# Debian's own archive when the machine has none). Reports from inside the
# libraries are then listed in fuzz/library-reports.supp; run-fuzzers.sh uses
# that file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(realpath -m "${1:-$top/build-fuzz-libs}")
build=$(realpath -m "${2:-$top/build-fuzz-deep}")
jobs=$(nproc)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

# Source packages come from the archives the machine already uses.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${as_root[@]}" tee /etc/apt/sources.list.d/zevoflac-deb-src.sources >/dev/null
  "${as_root[@]}" apt-get update -qq
fi
"${as_root[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev autoconf automake libtool clang-14 \
  libclang-rt-14-dev >/dev/null

mkdir -p "$prefix/src"
cd "$prefix/src"
[ -d libogg-*/ ] 2>/dev/null || apt-get source -qq libogg
[ -d flac-*/ ] 2>/dev/null || apt-get source -qq flac

# Recoverable reports inside the libraries, so that the suppression file can
# silence the known ones; the project's own code keeps stopping at the first.
sanitize="-fsanitize=address,undefined,fuzzer-no-link -fsanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
export CC=clang-14 CFLAGS="$sanitize" LDFLAGS="-fsanitize=address,undefined"

(
  cd libogg-*/
  [ -f configure ] || autoreconf -fi >/dev/null
  ./configure -q --prefix="$prefix" --disable-static
  make -s -j"$jobs" && make -s install
)
(
  cd flac-*/
  [ -f configure ] || ./autogen.sh >/dev/null
  # DEBUG turns libFLAC's FLAC__ASSERT checks on.
  CFLAGS="$sanitize -DDEBUG" ./configure -q --prefix="$prefix" --disable-static --disable-cpplibs \
    --disable-programs --disable-examples --disable-doxygen-docs --disable-xmms-plugin \
    --with-ogg="$prefix"
  make -s -j"$jobs" -C src/libFLAC && make -s -C src/libFLAC install && make -s -C include install
  make -s install-pkgconfigDATA 2>/dev/null || install -m 644 src/libFLAC/flac.pc "$prefix/lib/pkgconfig/"
)

PKG_CONFIG_PATH="$prefix/lib/pkgconfig" CC=clang-14 CXX=clang++-14 CFLAGS= LDFLAGS= \
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVOFLAC_FUZZ=ON -DZEVOFLAC_BENCH=OFF \
  -DZEVOFLAC_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zevoflac_fuzzers
echo "harnesses against the sanitized libraries: $build/bin/zevoflac_fuzz_*"
echo "run them with: bash fuzz/run-fuzzers.sh --build $build --seconds N --jobs N"
