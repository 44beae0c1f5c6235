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

// True once this record's decoder has done what makes its audio follow more
// than the bytes: a failed decode that the stream procedure recovers from by a
// flush (which drops libFLAC's read-ahead, as much as the source's last reads
// brought), or a block numbered before the one expected (libFLAC going back
// to the last frame sync it saw, after damage, and delivering frames again;
// how far back depends on what its input buffer still holds). From then on
// the audio of two streams over the same bytes may differ.
bool Diverged(const FlacStream *record);

} // namespace fuzz
