// Harness 2: the walk of harness 1 with one of the plugin's allocations made
// to fail, during creation or later, while the stream decodes and moves. The
// creation refuses with ERR_MEMORY or the stream plays on with what it has;
// either way nothing leaks, no source is left open or closed twice, and the
// end still comes with its exact length.
#include "stream_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzz::WalkPlan plan = fuzz::TakePlan(input);
    plan.twins = false;
    const uint8_t which = input.ConsumeIntegral<uint8_t>();
    if (which & 0x80)
        plan.fail_running = which & 0x7F;
    else
        plan.fail_creation = which & 0x1F;
    const fuzz::Bytes file = input.ConsumeRemainingBytes<uint8_t>();
    fuzz::WalkWhole(file, plan);
    return 0;
}
