# Sourced by the package tests. installed_files LIBDIR CONFIG prints, sorted,
# every path an install of all components holds below its prefix; CONFIG is the
# build type in lower case ("noconfig" when none). A file added to or dropped
# from the install rules belongs here too.
installed_files() {
    local lib=$1 config=$2
    sort <<LIST
bin/zevoflac
include/zevo/zevo.h
include/zevo/zevo_host.h
include/zevo/zevoflac.h
$lib/cmake/zevo/zevoConfig.cmake
$lib/cmake/zevo/zevoConfigVersion.cmake
$lib/cmake/zevo/zevoTargets-$config.cmake
$lib/cmake/zevo/zevoTargets.cmake
$lib/cmake/zevoflac/zevoflacConfig.cmake
$lib/cmake/zevoflac/zevoflacConfigVersion.cmake
$lib/cmake/zevoflac/zevoflacTargets-$config.cmake
$lib/cmake/zevoflac/zevoflacTargets.cmake
$lib/libzevo.so
$lib/libzevo.so.2
$lib/libzevo.so.2.4.0
$lib/libzevoflac.so
$lib/libzevoflac.so.2
$lib/libzevoflac.so.2.4.2
$lib/pkgconfig/zevo.pc
$lib/pkgconfig/zevoflac.pc
share/doc/libzevoflac/README.md
share/doc/libzevoflac/guide.md
LIST
}

# The paths below DIR, files and symbolic links, sorted.
files_below() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
}

# Fails with a diff when the paths below DIR are not EXPECTED (a string).
check_files() {
    local dir=$1 expected=$2
    if ! diff <(echo "$expected") <(files_below "$dir"); then
        echo "FAIL: the files below $dir differ from the list (< expected, > installed)"
        return 1
    fi
}

# The dynamic section entry KIND (SONAME, NEEDED, RUNPATH) of an ELF file.
dynamic_entry() {
    readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"
}

expect_eq() {
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: expected '$2', got '$1'"
        return 1
    fi
}
