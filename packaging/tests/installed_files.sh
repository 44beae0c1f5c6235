# Sourced by the package tests. component_files COMPONENT LIBDIR CONFIG prints,
# sorted, every path that an install of one component (host, plugin, dev,
# tool) holds below its prefix; installed_files LIBDIR CONFIG those of all of
# them. CONFIG is the build type in lower case ("noconfig" when none). A file
# added to or dropped from the install rules belongs here too.
component_files() {
    local component=$1 lib=$2 config=$3
    case $component in
    host)
        sort <<LIST
include/zevo/zevo.h
include/zevo/zevo_host.h
$(cmake_package_files zevo)
$lib/libzevo.so
$lib/libzevo.so.2
$lib/libzevo.so.2.4.0
$lib/pkgconfig/zevo.pc
LIST
        ;;
    plugin)
        sort <<LIST
$lib/libzevoflac.so.2
$lib/libzevoflac.so.2.4.2
share/doc/libzevoflac2/changelog.Debian.gz
share/doc/libzevoflac2/copyright
LIST
        ;;
    dev)
        sort <<LIST
include/zevo/zevoflac.h
$(cmake_package_files zevoflac)
$lib/libzevoflac.so
$lib/pkgconfig/zevoflac.pc
share/doc/libzevoflac-dev/README.md
share/doc/libzevoflac-dev/changelog.Debian.gz
share/doc/libzevoflac-dev/copyright
share/doc/libzevoflac-dev/guide.md
LIST
        ;;
    tool)
        sort <<LIST
bin/zevoflac
$lib/zevoflac-tools/libzevo.so.2
$lib/zevoflac-tools/libzevo.so.2.4.0
share/doc/zevoflac-tools/changelog.Debian.gz
share/doc/zevoflac-tools/copyright
share/man/man1/zevoflac.1.gz
LIST
        ;;
    *)
        echo "unknown component: $component" >&2
        return 1
        ;;
    esac
}

# The files of the CMake package NAME, in the LIBDIR and for the CONFIG of the
# component_files call it serves.
cmake_package_files() {
    local name
    for name in "$1Config" "$1ConfigVersion" "$1Targets-$config" "$1Targets"; do
        echo "$lib/cmake/$1/$name.cmake"
    done
}

installed_files() {
    local component
    for component in host plugin dev tool; do
        component_files $component "$1" "$2"
    done | sort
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

# Where the dynamic linker finds the library SONAME for the ELF file FILE, with
# the path's ".." steps taken ("" when it finds none).
resolved_library() {
    local path
    path=$(env -u LD_LIBRARY_PATH ldd "$1" |
        sed -n -e "s|^[[:space:]]*$2 => \(/.*\) (0x[0-9a-f]*)\$|\1|p" -e "s|^[[:space:]]*\(/.*/$2\) (0x[0-9a-f]*)\$|\1|p")
    [ -z "$path" ] || realpath -s -m "$path"
}

expect_eq() {
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: expected '$2', got '$1'"
        return 1
    fi
}
