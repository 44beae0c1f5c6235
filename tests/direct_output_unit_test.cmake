# The test reaches each new stream's record through FlacReservePcm, as
# seek_unit_test does (see there).
target_link_options(${name} PRIVATE -Wl,--wrap=_Z14FlacReservePcmP10FlacStreamm)
