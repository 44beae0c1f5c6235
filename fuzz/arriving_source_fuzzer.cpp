// Harness 3: a source still arriving, its readable end growing in steps taken
// from the input, read to its end in reads of sizes taken from the input. Its
// output must equal the decode of the same bytes given whole.
#include "stream_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const fuzz::WalkPlan plan = fuzz::TakePlan(input);
    const fuzz::Bytes file = input.ConsumeRemainingBytes<uint8_t>();
    fuzz::WalkArriving(file, plan);
    return 0;
}
