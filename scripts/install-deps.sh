#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tool and the tests
# need and the machine lacks. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang dpkg-dev binutils
  file lintian
  libflac-dev libogg-dev flac
  libsndfile1-dev libmd-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev openssl
  clang-14 libclang-rt-14-dev
  valgrind hyperfine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
