// The load-time check of the host's version.
#include <stdio.h>

#include "decode/flac_stream.h"

uint32_t hostVersionBad = 0;

// Runs once, when the loader maps the library and before any export can be
// called. It asks the host for its version and nothing else: no other host
// call, no allocation. A wrong version is not fatal; it makes the entry answer
// null and the creators refuse, so the application can carry on without us.
__attribute__((constructor)) static void CheckHostVersion(void)
{
    const uint32_t version = ZEVO_GetVersion();
    hostVersionBad = (version >> 16) != 0x0204u ? 1u : 0u;
    if (hostVersionBad)
        fputs("ZEVOFLAC: Incorrect ZEVO version (2.4 is required)\n", stderr);
}
