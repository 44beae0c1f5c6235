// glibc's allocator stays the one that does the work; these wrappers only
// count. They are defined in the program, so they take the place of the C
// library's for every shared object loaded into it.
#include "heap_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<uint64_t> allocations{0};

void Count()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

uint64_t bench::HeapAllocations()
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" void *malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *old, size_t size)
{
    Count();
    return __libc_realloc(old, size);
}

extern "C" void free(void *p)
{
    __libc_free(p);
}

extern "C" void *memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

extern "C" void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
