// The plugin hands its stream record to libFLAC's decoder initialisation as
// client data. The harnesses stand in front of that initialisation to learn
// the record of each stream they make, so that they can call the stream
// procedure where the host would not (after the end).
#pragma once

#include "decode/flac_stream.h"

namespace fuzz {

// The record of the last plugin decoder initialised since the previous call,
// or null; forgets it.
FlacStream *TakeLastRecord();

} // namespace fuzz
