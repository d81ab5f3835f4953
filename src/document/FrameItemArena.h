// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FrameItem.h>

#include <cstddef>
#include <new>

namespace marlu {

// The records of one animation, constructed in place in chunks of up to a few hundred
// instead of one heap block each: a load of 200,000 records makes a few hundred allocations,
// not 200,000, and a record costs its size plus a share of one chunk header. The records keep
// their addresses until the arena is destroyed, which destroys every record it made, except
// for those that shrinkToFit moves, and tells of. Not copyable; a record handed out is never
// freed on its own.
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

    // Moves the records of the newest chunk, when it has room left, into a block of their
    // exact size, so that a finished animation holds no unused room. Before the old block is
    // freed, repoint(from, to, moved) is called: every pointer into [from, to) must then point
    // as far into moved. Keeps the chunk as it is when the new block cannot be had.
    template <typename Repoint>
    void shrinkToFit(Repoint repoint)
    {
        Chunk* old = newest;
        Chunk* exact = exactCopyOfNewest();
        if (!exact)
            return;
        repoint(firstOf(old), reinterpret_cast<FrameItem*>(next), firstOf(exact));
        adopt(exact);
    }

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
    static FrameItem* firstOf(Chunk* chunk);
    // A new chunk holding the records of the newest one moved, sized to them; null when the
    // newest chunk is full or absent, or no memory is to be had.
    Chunk* exactCopyOfNewest();
    // Makes exact, from exactCopyOfNewest, the newest chunk in place of the one it copied, which it frees.
    void adopt(Chunk* exact);

    Chunk* newest = nullptr;        // linked from the newest to the oldest; all but the newest are full
    unsigned char* next = nullptr;  // the newest chunk's first free slot
    unsigned char* limit = nullptr; // the end of the newest chunk
    std::size_t count = 0;
};

} // namespace marlu
