#pragma once

#include <marlu/FrameItem.h>

#include <cstddef>
#include <new>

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
    FrameItem* create() { return commit(new (freeSlot()) FrameItem); }
    // A new record copied from prototype.
    FrameItem* create(const FrameItem& prototype) { return commit(new (freeSlot()) FrameItem(prototype)); }

    std::size_t size() const { return count; }

private:
    struct Chunk;

    // The slot of the next record; a record is counted by commit only once it is
    // constructed, so a constructor that throws leaves nothing to destroy.
    void* freeSlot() { return next != limit ? next : grow(); }
    FrameItem* commit(FrameItem* item)
    {
        next += sizeof(FrameItem);
        ++count;
        return item;
    }
    void* grow(); // starts a new chunk and returns its first slot

    Chunk* newest = nullptr;        // linked from the newest to the oldest; all but the newest are full
    unsigned char* next = nullptr;  // the newest chunk's first free slot
    unsigned char* limit = nullptr; // the end of the newest chunk
    std::size_t count = 0;
};

} // namespace marlu
