// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FrameItem.h>

#include <cstddef>
#include <functional>
#include <new>

namespace marlu {

// The records of one animation, constructed in place in chunks of up to a few hundred
// instead of one heap block each: a load of 200,000 records makes a few hundred allocations,
// not 200,000, and a record costs its size plus a share of one chunk header. The records keep
// their addresses until the arena is destroyed, which destroys every record it made, except
// for those that shrinkToFit moves, and tells of. Not copyable; a record handed out is never
// freed on its own.
//
// Beside each record the arena keeps the handle of its texture (textureOf), so that the
// drawing finds a record's texture with one read, without its name.
class FrameItemArena
{
public:
    static constexpr int kNoTexture = -1; // the handle of a record whose texture is not registered

    FrameItemArena() = default;
    ~FrameItemArena();
    FrameItemArena(const FrameItemArena&) = delete;
    FrameItemArena& operator=(const FrameItemArena&) = delete;

    // A new record: empty strings, an invalid colour, numbers 0; no texture.
    FrameItem* create() { return commit(new (freeSlot()) FrameItem); }
    // A new record copied from prototype; no texture.
    FrameItem* create(const FrameItem& prototype) { return commit(new (freeSlot()) FrameItem(prototype)); }

    std::size_t size() const { return count; }

    // The texture handle kept beside a record of any arena.
    static int textureOf(const FrameItem* record) { return *handleOf(record); }
    static void setTextureOf(FrameItem* record, int handle) { *handleOf(record) = handle; }
    // Calls visit(record) for every record, the newest chunk first.
    void forEach(const std::function<void(FrameItem*)>& visit);

    // Where shrinkToFit moved the records of [from, to): relocate() points a pointer into them
    // at the same record in its new place, and leaves any other pointer as it is.
    class Move
    {
    public:
        void relocate(FrameItem*& record) const;

    private:
        friend class FrameItemArena;
        const unsigned char* from;
        const unsigned char* to;
        unsigned char* into;
    };

    // Moves the records of the newest chunk, when it has room left, into a block of their
    // exact size, so that a finished animation holds no unused room. Before the old block is
    // freed, repoint(const Move&) is called: every pointer to a record must then be relocated
    // with it. Keeps the chunk as it is when the new block cannot be had.
    template <typename Repoint>
    void shrinkToFit(Repoint repoint)
    {
        Chunk* old = newest;
        Chunk* exact = exactCopyOfNewest();
        if (!exact)
            return;
        Move move;
        move.from = storageOf(old);
        move.to = next;
        move.into = storageOf(exact);
        repoint(static_cast<const Move&>(move));
        adopt(exact);
    }

private:
    struct Chunk;

    // A slot is the texture handle, padded to the record's alignment, then the record.
    static constexpr std::size_t kHandleBytes = (sizeof(int) + alignof(FrameItem) - 1) / alignof(FrameItem)
                                                * alignof(FrameItem);
    static constexpr std::size_t kSlotBytes = kHandleBytes + sizeof(FrameItem);

    static int* handleOf(const FrameItem* record)
    {
        return reinterpret_cast<int*>(
            const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(record)) - kHandleBytes);
    }
    // The record's place in the next slot, whose handle is set to kNoTexture; a record is
    // counted by commit only once it is constructed, so a constructor that throws leaves
    // nothing to destroy.
    void* freeSlot()
    {
        unsigned char* slot = next != limit ? next : grow();
        new (slot) int(kNoTexture);
        return slot + kHandleBytes;
    }
    FrameItem* commit(FrameItem* item)
    {
        next += kSlotBytes;
        ++count;
        return item;
    }
    unsigned char* grow(); // starts a new chunk and returns its first slot
    static unsigned char* storageOf(Chunk* chunk);
    static FrameItem* recordIn(unsigned char* slot);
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
