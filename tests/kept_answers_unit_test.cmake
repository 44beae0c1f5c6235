# The test reaches each new stream's record through FlacReservePcm, which
# creation calls with it; the linker routes the plugin's calls through the
# test's wrapper. The name is the function's C++ symbol.
target_link_options(${name} PRIVATE -Wl,--wrap=_Z14FlacReservePcmP10FlacStreamm)
