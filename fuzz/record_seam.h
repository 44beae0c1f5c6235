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
// than the bytes: libFLAC reported damage (where it finds the next frame then
// depends on what its input buffer holds: how much the source's reads brought,
// whether a flush emptied it), a failed decode was recovered from by a flush
// (which drops that read-ahead), or a block came numbered before the one
// expected (libFLAC going back to the last frame sync it saw and delivering
// frames again). From then on two streams over the same bytes may differ.
bool Diverged(const FlacStream *record);

// Blocks of silence libFLAC has made up so far for frames missing from this
// record's stream. libFLAC knows a frame is missing from the number of the
// sample it expects next, which a flush forgets: after a failed move
// (which flushes), a gap right after the position is not filled.
unsigned GapBlocks(const FlacStream *record);

} // namespace fuzz
