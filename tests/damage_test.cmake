# The damaged Ogg cases set page checksums again with libogg.
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
target_link_libraries(damage_test PRIVATE PkgConfig::OGG)
