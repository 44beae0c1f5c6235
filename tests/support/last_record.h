// For unit tests that reach the plugin's record of the stream they made:
// creation hands the new record to FlacReservePcm before the host stream
// exists, and a test whose link wraps that function (its NAME.cmake beside it
// passes -Wl,--wrap) notes it here. Include it in one file of the test only.
#pragma once

#include "decode/flac_stream.h"

#include <cstddef>

namespace {
// The record of the stream made last.
FlacStream *lastRecord = nullptr;
} // namespace

extern "C" bool __real__Z14FlacReservePcmP10FlacStreamm(FlacStream *stream, size_t bytes);
extern "C" bool __wrap__Z14FlacReservePcmP10FlacStreamm(FlacStream *stream, size_t bytes)
{
    if (stream->handle == 0)
        lastRecord = stream;
    return __real__Z14FlacReservePcmP10FlacStreamm(stream, bytes);
}
