#pragma once

#include <marlu/FrameItem.h>

#include <cstddef>

namespace marlu {

// The records of one animation, constructed in place in chunks of a few dozen instead of
// one heap block each: a load of 200,000 records makes a few thousand allocations, not
// 200,000, and a record costs its size plus a share of one chunk header. The records keep
// their addresses until the arena is destroyed, which destroys every record it made.
// Not copyable; a record handed out is never freed on its own.
class FrameItemArena
{
public:
    FrameItemArena() = default;
    ~FrameItemArena();
    FrameItemArena(const FrameItemArena&) = delete;
    FrameItemArena& operator=(const FrameItemArena&) = delete;

    // A new record: empty strings, an invalid colour, numbers 0.
    FrameItem* create();
    // A new record copied from prototype.
    FrameItem* create(const FrameItem& prototype);

    std::size_t size() const { return count; }

private:
    struct Chunk;
    void* nextSlot();

    Chunk* newest = nullptr; // chunks linked from the newest to the oldest
    std::size_t count = 0;
};

} // namespace marlu
