// Work over many items on a few threads, for the benchmark's preparations
// and counts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace bench {

// Calls work(i) for every i below `count`, on `parallel` threads (at least
// one), each taking the next item when it is done with one.
template <typename Work>
void ForEachIndex(size_t count, unsigned parallel, const Work &work)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, parallel); t++)
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    for (std::thread &t : threads)
        t.join();
}

} // namespace bench
