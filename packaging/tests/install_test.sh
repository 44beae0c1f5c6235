#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what is there: every file,
# nothing more; the libraries' sonames and links; the tool running from the
# prefix with its own host and the prefix's plugin; and each component holding
# only its own files.
#   install_test.sh CMAKE BUILD_DIR CONFIG SCRATCH LIBDIR SAMPLES
set -euo pipefail
cmake=$1 build=$2 config=$3 scratch=$4 lib=$5 samples=$6
here=$(dirname "$0")
source "$here/installed_files.sh"
lower=$(echo "${config:-noconfig}" | tr '[:upper:]' '[:lower:]')

rm -rf "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --config "$config" --prefix "$prefix" >/dev/null
check_files "$prefix" "$(installed_files "$lib" "$lower")"

# Sonames, and the development links that point at them.
expect_eq "$(dynamic_entry "$prefix/$lib/libzevoflac.so.2.4.2" SONAME)" libzevoflac.so.2 "plugin soname"
expect_eq "$(dynamic_entry "$prefix/$lib/libzevo.so.2.4.0" SONAME)" libzevo.so.2 "host soname"
expect_eq "$(readlink "$prefix/$lib/libzevoflac.so")" libzevoflac.so.2 "plugin link"
expect_eq "$(readlink "$prefix/$lib/libzevoflac.so.2")" libzevoflac.so.2.4.2 "plugin soname link"
expect_eq "$(readlink "$prefix/$lib/libzevo.so")" libzevo.so.2 "host link"
expect_eq "$(readlink "$prefix/$lib/zevoflac-tools/libzevo.so.2")" libzevo.so.2.4.0 "the tool's host's soname link"
# (Outputs are taken whole before they are searched: a grep -q that stops
# reading early would fail its writer, and with it the pipeline.)
needed=$(dynamic_entry "$prefix/$lib/libzevoflac.so.2.4.2" NEEDED)
grep -qx libzevo.so.2 <<<"$needed" || { echo "FAIL: the plugin does not need libzevo.so.2"; exit 1; }

# The tool runs from the prefix with nothing set: its run path gives it the
# host in its own directory and the plugin, by its soname, in the prefix's
# library directory.
tool=$prefix/bin/zevoflac
expect_eq "$(dynamic_entry "$tool" RUNPATH)" "\$ORIGIN/../$lib/zevoflac-tools:\$ORIGIN/../$lib" "the tool's run path"
expect_eq "$(dynamic_entry "$prefix/$lib/libzevo.so.2.4.0" RUNPATH)" "\$ORIGIN" "the host's run path"
expect_eq "$(resolved_library "$tool" libzevo.so.2)" "$prefix/$lib/zevoflac-tools/libzevo.so.2" "the tool's host"
version=$(env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" --version)
echo "$version"
grep -qx "libzevoflac 2\.4\.2 (0x02040002) from $prefix/$lib/libzevoflac\.so\.2" <<<"$version" ||
    { echo "FAIL: the installed tool did not load the installed plugin by its soname"; exit 1; }
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$tool" info "$samples/sample.flac" >/dev/null
# A host given the plugin's soname alone finds it beside itself: here the
# prefix's own host, taken in place of the tool's.
by_soname=$(env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN LD_PRELOAD="$prefix/$lib/libzevo.so.2" \
    "$tool" --plugin libzevoflac.so.2 --version)
grep -q "^libzevoflac 2\.4\.2 (0x02040002) from libzevoflac.so.2\$" <<<"$by_soname" ||
    { echo "FAIL: the plugin's soname alone did not load it"; exit 1; }

# Components, each into a prefix of its own, hold their own files; the tool
# with the plugin beside it runs without the host component.
for component in host plugin dev tool; do
    "$cmake" --install "$build" --config "$config" --prefix "$scratch/$component" --component $component >/dev/null
    check_files "$scratch/$component" "$(component_files $component "$lib" "$lower")"
done
"$cmake" --install "$build" --config "$config" --prefix "$scratch/tool" --component plugin >/dev/null
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$scratch/tool/bin/zevoflac" info "$samples/sample.flac" >/dev/null ||
    { echo "FAIL: the tool and plugin components alone do not play the sample"; exit 1; }
echo "installed into $prefix: $(files_below "$prefix" | wc -l) files as listed"
