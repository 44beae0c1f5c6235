# The multiplexed case encodes a Vorbis stream with libvorbis.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis)
target_link_libraries(chained_ogg_test PRIVATE PkgConfig::VORBISENC)
