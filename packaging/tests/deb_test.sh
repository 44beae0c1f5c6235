#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its fields and file list,
# unpacks it into a scratch root and has the packaged tool play the bundled
# sample: its decode must equal the flac tool's, sample for sample.
#   deb_test.sh CPACK BUILD_DIR CONFIG SCRATCH LIBDIR SAMPLES VERSION
set -euo pipefail
cpack=$1 build=$2 config=$3 scratch=$4 lib=$5 samples=$6 version=$7
source "$(dirname "$0")/installed_files.sh"
lower=$(echo "${config:-noconfig}" | tr '[:upper:]' '[:lower:]')

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB -C "$config" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" ||
    { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $deb"

expect_eq "$(dpkg-deb -f "$deb" Package)" libzevoflac "package name"
expect_eq "$(dpkg-deb -f "$deb" Version)" "$version" "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libflac libogg libmd libstdc++; do
    grep -q "$needed" <<<"$depends" || { echo "FAIL: Depends lacks $needed: $depends"; exit 1; }
done
# libcurl is loaded only for http(s) URLs: recommended, not required.
! grep -q libcurl <<<"$depends" || { echo "FAIL: Depends names libcurl: $depends"; exit 1; }
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q '^libcurl4 ' <<<"$recommends" || { echo "FAIL: Recommends lacks libcurl4: $recommends"; exit 1; }
# The shared libraries are announced to dpkg and ldconfig.
# (Outputs are taken whole before they are searched: a grep -q that stops
# reading early would fail its writer, and with it the pipeline.)
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './shlibs' <<<"$control" || { echo "FAIL: no shlibs file"; exit 1; }
postinst=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst)
grep -q ldconfig <<<"$postinst" || { echo "FAIL: the package does not run ldconfig when installed"; exit 1; }

# The package's files, below /usr.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
check_files "$root" "$(installed_files "$lib" "$lower" | sed 's|^|usr/|')"

# The packaged tool plays the sample from the scratch root.
tool=$root/usr/bin/zevoflac
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" info "$samples/sample.flac"
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" decode "$samples/sample.flac" --raw -o "$scratch/sample.raw"
flac --silent --decode --force-raw-format --endian=little --sign=signed -o "$scratch/reference.raw" \
    "$samples/sample.flac"
cmp "$scratch/reference.raw" "$scratch/sample.raw" ||
    { echo "FAIL: the packaged tool's decode differs from flac's"; exit 1; }
echo "the packaged tool's decode of sample.flac equals flac's ($(stat -c %s "$scratch/sample.raw") bytes)"
