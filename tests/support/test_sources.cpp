/*
 * Answers the host's file callbacks from a ScriptedSource passed as the user pointer. Its data,
 * position and counters are the only state the callbacks share: reads and seeks move the position,
 * and the end, pending and position answers follow from it. Closing only counts, so a test can
 * still look at the source afterwards.
 */
#include "test_sources.h"

#include <algorithm>
#include <cstring>

namespace fixtures {
namespace {

ScriptedSource *Self(void *user)
{
    return static_cast<ScriptedSource *>(user);
}

void Close(void *user)
{
    Self(user)->closes++;
}

uint64_t Length(void *user)
{
    const ScriptedSource *s = Self(user);
    return s->claimed_size ? s->claimed_size : s->data.size();
}

uint32_t Read(void *buffer, uint32_t length, void *user)
{
    ScriptedSource *s = Self(user);
    // Counted before any decision, so empty reads count too: with empty_every at 3, reads 3, 6 and
    // 9 deliver nothing.
    const unsigned n = ++s->reads;
    if (s->empty_every && n % s->empty_every == 0)
        return 0;
    const uint64_t end = std::min<uint64_t>(s->data.size(), s->arrived);
    if (s->position >= end)
        return 0;
    uint64_t give = std::min<uint64_t>(length, end - s->position);
    if (s->max_read)
        give = std::min<uint64_t>(give, s->max_read);
    std::memcpy(buffer, s->data.data() + s->position, give);
    s->position += give;
    s->bytes_read += give;
    return static_cast<uint32_t>(give);
}

int Seek(uint64_t offset, void *user)
{
    ScriptedSource *s = Self(user);
    s->seeks++;
    // Seeking exactly to the end is allowed. A refused seek is still counted but leaves the
    // position where it was.
    if (s->refuse_seeks || offset > s->data.size())
        return 0;
    s->position = offset;
    return 1;
}

uint64_t Current(void *user)
{
    return Self(user)->position;
}

uint64_t ReadableEnd(void *user)
{
    const ScriptedSource *s = Self(user);
    return std::min<uint64_t>(s->data.size(), s->arrived);
}

uint64_t Pending(void *user)
{
    const ScriptedSource *s = Self(user);
    return (s->arriving && s->arrived < s->data.size()) || (s->pending_until_read && s->position < s->data.size())
               ? 1
               : 0;
}

int AtEnd(void *user)
{
    ScriptedSource *s = Self(user);
    s->at_end_calls++;
    if (s->never_ends)
        return 0;
    return s->position >= s->data.size() ? 1 : 0;
}

uint32_t Flags(void *user)
{
    return Self(user)->flags;
}

} // namespace

const ZevoFileProcs ScriptedSource::procs = {
    Close, Length, Read, Seek, Current, ReadableEnd, Pending, AtEnd, Flags,
};

} // namespace fixtures
