#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what is there: every file,
# nothing more; the libraries' sonames and links; the tool running from the
# prefix; and each component holding only its own files.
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
# (Outputs are taken whole before they are searched: a grep -q that stops
# reading early would fail its writer, and with it the pipeline.)
needed=$(dynamic_entry "$prefix/$lib/libzevoflac.so.2.4.2" NEEDED)
grep -qx libzevo.so.2 <<<"$needed" || { echo "FAIL: the plugin does not need libzevo.so.2"; exit 1; }

# The tool runs from the prefix with nothing set: it finds libzevo through its
# run path and the plugin beside it.
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$prefix/bin/zevoflac" --version | tee "$scratch/version.txt"
grep -q "^libzevoflac 2\.4\.0\.2 (0x02040002) from " "$scratch/version.txt" ||
    { echo "FAIL: the installed tool did not load the installed plugin"; exit 1; }
expect_eq "$(dynamic_entry "$prefix/bin/zevoflac" RUNPATH)" "\$ORIGIN/../$lib" "the tool's run path"
expect_eq "$(dynamic_entry "$prefix/$lib/libzevo.so.2.4.0" RUNPATH)" "\$ORIGIN" "the host's run path"
env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$prefix/bin/zevoflac" info "$samples/sample.flac" >/dev/null
# A host given the plugin's soname alone finds it in the prefix.
by_soname=$(env -u LD_LIBRARY_PATH -u ZEVOFLAC_PLUGIN "$prefix/bin/zevoflac" --plugin libzevoflac.so.2 --version)
grep -q "^libzevoflac 2\.4\.0\.2 (0x02040002) from libzevoflac.so.2\$" <<<"$by_soname" ||
    { echo "FAIL: the plugin's soname alone did not load it"; exit 1; }

# Components: the host alone, then the plugin with its development files.
"$cmake" --install "$build" --config "$config" --prefix "$scratch/host" --component host >/dev/null
check_files "$scratch/host" "$(installed_files "$lib" "$lower" |
    grep -E '^include/zevo/zevo(_host)?\.h$|/cmake/zevo/|/libzevo\.so|/zevo\.pc$')"
for component in plugin dev; do
    "$cmake" --install "$build" --config "$config" --prefix "$scratch/plugin" --component $component >/dev/null
done
check_files "$scratch/plugin" "$(installed_files "$lib" "$lower" |
    grep -E '^include/zevo/zevoflac\.h$|/cmake/zevoflac/|/libzevoflac\.so|/zevoflac\.pc$|^share/doc/')"
echo "installed into $prefix: $(files_below "$prefix" | wc -l) files as listed"
