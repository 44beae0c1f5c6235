// Harness 1: a whole stream, over a memory source and over a callback source
// whose reads come in sizes taken from the input, in the output form the input
// picks; queries, a read to the end, moves, and the release. Each stream is
// followed by a twin that makes its successful moves only, so that a failed
// move is seen to change nothing.
#include "stream_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const fuzz::WalkPlan plan = fuzz::TakePlan(input);
    const fuzz::Bytes file = input.ConsumeRemainingBytes<uint8_t>();
    fuzz::WalkWhole(file, plan);
    return 0;
}
