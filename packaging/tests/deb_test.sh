#!/usr/bin/env bash
# Builds the Debian packages with cpack and checks them: their fields, their
# dependencies against the libraries their binaries need, their control
# files, each one's files, the changelog and copyright, and lintian's verdict
# (no error). Then installs all of them into a scratch root, where the packaged
# tool plays the bundled sample with its own host and the packaged plugin (its
# decode equal to flac's); and, with a host's files laid beside them as a real
# host would lay them (the stand-in's host component), where the example
# builds and runs with the README's commands.
#   deb_test.sh CPACK CMAKE BUILD_DIR CONFIG SCRATCH LIBDIR SOURCE_DIR VERSION CC
set -euo pipefail
cpack=$1 cmake=$2 build=$3 config=$4 scratch=$5 lib=$6 source=$7 version=$8 cc=$9
here=$(dirname "$0")
source "$here/installed_files.sh"
lower=$(echo "${config:-noconfig}" | tr '[:upper:]' '[:lower:]')
samples=$source/samples
arch=$(dpkg --print-architecture)
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/install-deps.sh installs it)"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB -C "$config" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" ||
    { cat "$scratch/cpack.log"; exit 1; }

# One version throughout: the packages', the changelog's newest entry's, the
# plugin's own.
changelog_version=$(sed -n '1s/^libzevoflac (\([^)]*\)).*/\1/p' "$source/packaging/debian/changelog")
[ "${changelog_version%-*}" = "$version" ] ||
    { echo "FAIL: the changelog's version $changelog_version is not the project's $version"; exit 1; }
deb_version=$changelog_version

declare -A component=([libzevoflac2]=plugin [libzevoflac-dev]=dev [zevoflac-tools]=tool)
packages=(libzevoflac2 libzevoflac-dev zevoflac-tools)
expected_debs=$(for p in "${packages[@]}"; do echo "${p}_${deb_version}_$arch.deb"; done | sort)
expect_eq "$(cd "$scratch" && ls -1 ./*.deb | sed 's|^\./||' | sort)" "$expected_debs" "the packages built"
deb() { echo "$scratch/${1}_${deb_version}_$arch.deb"; }

# The package that holds the library SONAME that the ELF file FILE is linked
# with here, as dpkg knows it ("" when none does). dpkg may know a library by
# its other name across the merged /usr (/lib or /usr/lib).
package_of_library() {
    local path alias
    path=$(resolved_library "$1" "$2")
    [ -n "$path" ] || return 0
    case $path in
    /usr/lib/*) alias=${path#/usr} ;;
    /lib/*) alias=/usr$path ;;
    *) alias=$path ;;
    esac
    { dpkg -S "$path" || dpkg -S "$alias"; } 2>/dev/null | sed -n '1s/:.*//p'
}

# The packages named in a Depends field, one a line.
depended_packages() {
    sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' <<<"$1"
}

for package in "${packages[@]}"; do
    file=$(deb "$package")
    echo "== $package"
    dpkg-deb -f "$file"
    expect_eq "$(dpkg-deb -f "$file" Package)" "$package" "package name"
    expect_eq "$(dpkg-deb -f "$file" Version)" "$deb_version" "$package's version"
    expect_eq "$(dpkg-deb -f "$file" Source)" libzevoflac "$package's source"
    expect_eq "$(dpkg-deb -f "$file" Architecture)" "$arch" "$package's architecture"
    # The three take the place of the one that held everything.
    expect_eq "$(dpkg-deb -f "$file" Conflicts)" libzevoflac "$package's conflicts"
    expect_eq "$(dpkg-deb -f "$file" Replaces)" libzevoflac "$package's replaces"
    depends=$(dpkg-deb -f "$file" Depends)
    # libcurl is loaded only for http(s) URLs: recommended, not required.
    ! grep -q libcurl <<<"$depends" || { echo "FAIL: $package depends on libcurl: $depends"; exit 1; }

    # Its files, below /usr, as the component installs them.
    root=$scratch/unpacked/$package
    mkdir -p "$root"
    dpkg-deb -x "$file" "$root"
    check_files "$root" "$(component_files "${component[$package]}" "$lib" "$lower" | sed 's|^|usr/|')"

    # Every library a binary of the package needs comes with a dependency:
    # from the package itself, or from a package it depends on. The plugin's
    # host, libzevo.so.2, is the exception: it comes with whoever loads it.
    while IFS= read -r elf; do
        for needed in $(dynamic_entry "$elf" NEEDED); do
            [ -n "$(find "$root" -name "$needed")" ] && continue
            [ "$needed" = libzevo.so.2 ] && [ "$package" = libzevoflac2 ] && continue
            provider=$(package_of_library "$elf" "$needed")
            [ -n "$provider" ] || { echo "FAIL: no package here holds $needed, needed by $elf"; exit 1; }
            grep -qxF "$provider" <<<"$(depended_packages "$depends")" ||
                { echo "FAIL: $package needs $needed from $provider, which Depends lacks: $depends"; exit 1; }
        done
    done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)

    # Copyright, and the changelog compressed as Debian's tools do it (the
    # highest level: XFL 2; no time: MTIME 0).
    doc=$root/usr/share/doc/$package
    cmp "$doc/copyright" "$source/packaging/debian/copyright"
    cmp <(zcat "$doc/changelog.Debian.gz") "$source/packaging/debian/changelog"
    expect_eq "$(od -A n -t u1 -j 4 -N 5 "$doc/changelog.Debian.gz" | tr -s ' ')" " 0 0 0 0 2" \
        "$package's changelog's gzip time and level"
done

expect_eq "$(dpkg-deb -f "$(deb libzevoflac-dev)" Depends)" "libzevoflac2 (= $deb_version)" "the dev package's depends"
grep -q "^libzevoflac2 (= $deb_version), " <<<"$(dpkg-deb -f "$(deb zevoflac-tools)" Depends)" ||
    { echo "FAIL: zevoflac-tools does not depend on this libzevoflac2"; exit 1; }
grep -q '^libcurl4 ' <<<"$(dpkg-deb -f "$(deb zevoflac-tools)" Recommends)" ||
    { echo "FAIL: zevoflac-tools does not recommend libcurl4"; exit 1; }

# The plugin's library is announced to dpkg and to ldconfig; the tool's host
# is a private library and announced to neither.
control_files() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; }
expect_eq "$(control_file libzevoflac2 shlibs)" "libzevoflac 2 libzevoflac2 (>= $version)" "the plugin's shlibs"
expect_eq "$(control_file libzevoflac2 triggers)" "activate-noawait ldconfig" "the plugin's trigger"
expect_eq "$(control_files zevoflac-tools)" "control md5sums " "the tools package's control files"
expect_eq "$(control_files libzevoflac-dev)" "control md5sums " "the dev package's control files"

# Lintian: no errors; its warnings are shown.
lintian_status=0
lintian_report=$(lintian --fail-on error --tag-display-limit 0 "$(deb libzevoflac2)" "$(deb libzevoflac-dev)" \
    "$(deb zevoflac-tools)" 2>&1) || lintian_status=$?
echo "lintian:"
grep -v '^running with root privileges' <<<"$lintian_report" || true
[ "$lintian_status" -eq 0 ] || { echo "FAIL: lintian reports errors (status $lintian_status)"; exit 1; }

# All of them in one scratch root, no file in two of them.
root=$scratch/root
for package in "${packages[@]}"; do dpkg-deb -x "$(deb "$package")" "$root"; done
shared=$(for package in "${packages[@]}"; do files_below "$scratch/unpacked/$package"; done | sort | uniq -d)
[ -z "$shared" ] || { echo "FAIL: files in two packages: $shared"; exit 1; }

# The packaged tool runs in its own host and loads the packaged plugin.
tool=$root/usr/bin/zevoflac
expect_eq "$(resolved_library "$tool" libzevo.so.2)" "$root/usr/$lib/zevoflac-tools/libzevo.so.2" "the tool's host"
version_text=$(env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" --version)
echo "$version_text"
grep -qx "libzevoflac $version (0x02040002) from $root/usr/$lib/libzevoflac\.so\.2" <<<"$version_text" ||
    { echo "FAIL: the packaged tool did not load the packaged plugin"; exit 1; }
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" info "$samples/sample.flac"
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" decode "$samples/sample.flac" --raw -o "$scratch/sample.raw"
flac --silent --decode --force-raw-format --endian=little --sign=signed -o "$scratch/reference.raw" \
    "$samples/sample.flac"
cmp "$scratch/reference.raw" "$scratch/sample.raw" ||
    { echo "FAIL: the packaged tool's decode differs from flac's"; exit 1; }
echo "the packaged tool's decode of sample.flac equals flac's ($(stat -c %s "$scratch/sample.raw") bytes)"

# A host's own files beside the packages, where a real libzevo 2.4 puts them:
# none of them is a file of a package, and the example builds against both.
"$cmake" --install "$build" --config "$config" --prefix "$root/usr" --component host >/dev/null
taken=$(comm -12 <(component_files host "$lib" "$lower" | sed 's|^|usr/|') \
    <(for package in "${packages[@]}"; do files_below "$scratch/unpacked/$package"; done | sort))
[ -z "$taken" ] || { echo "FAIL: packaged files that are the host's: $taken"; exit 1; }
for way in pkgconfig cmake; do
    bash "$here/example_test.sh" $way "$root/usr" "$lib" "$scratch/example_$way" "$source" "$cc"
done
