// SPDX-License-Identifier: MIT
#include "document/FrameItemArena.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace marlu {

namespace {

constexpr std::size_t kFirstChunkItems = 8;     // an animation of a handful of records stays small
constexpr std::size_t kLargestChunkItems = 512; // 60 kB: below the size that malloc maps on its own

} // namespace

// A chunk header followed by room for capacity slots.
struct FrameItemArena::Chunk
{
    Chunk* older;
    std::size_t capacity;

    unsigned char* storage() { return reinterpret_cast<unsigned char*>(this) + sizeof(Chunk); }
    unsigned char* end() { return storage() + capacity * kSlotBytes; }
};

FrameItemArena::~FrameItemArena()
{
    // Slots from next onwards in the newest chunk were never constructed, so destruction stops
    // there. Each older chunk is full, so its own end is the bound once the loop reaches it.
    unsigned char* constructedEnd = next;
    while (newest) {
        Chunk* chunk = newest;
        // The link is read before the block that holds it is deleted.
        newest = chunk->older;
        for (unsigned char* slot = chunk->storage(); slot != constructedEnd; slot += kSlotBytes)
            recordIn(slot)->~FrameItem();
        if (newest)
            constructedEnd = newest->end();
        ::operator delete(chunk);
    }
}

unsigned char* FrameItemArena::storageOf(Chunk* chunk)
{
    return chunk->storage();
}

FrameItem* FrameItemArena::recordIn(unsigned char* slot)
{
    return std::launder(reinterpret_cast<FrameItem*>(slot + kHandleBytes));
}

void FrameItemArena::forEach(const std::function<void(FrameItem*)>& visit)
{
    unsigned char* constructedEnd = next;
    for (Chunk* chunk = newest; chunk; chunk = chunk->older) {
        for (unsigned char* slot = chunk->storage(); slot != constructedEnd; slot += kSlotBytes)
            visit(recordIn(slot));
        if (chunk->older)
            constructedEnd = chunk->older->end();
    }
}

void FrameItemArena::Move::relocate(FrameItem*& record) const
{
    // std::less orders pointers into unrelated blocks consistently, which the built-in comparison
    // does not promise. The record may lie in another chunk or be null.
    const std::less<const unsigned char*> before;
    const auto* address = reinterpret_cast<const unsigned char*>(record);
    // Both blocks have the same slot layout, so a record keeps its byte offset from the first
    // slot.
    if (!before(address, from) && before(address, to))
        record = std::launder(reinterpret_cast<FrameItem*>(into + (address - from)));
}

FrameItemArena::Chunk* FrameItemArena::exactCopyOfNewest()
{
    static_assert(std::is_nothrow_move_constructible<FrameItem>::value, "records move without failing");
    if (!newest || next == limit)
        return nullptr;
    const std::size_t items = std::size_t(next - newest->storage()) / kSlotBytes;
    // A failed allocation is reported as null rather than thrown, because shrinking is optional
    // and the old chunk still holds everything.
    void* memory = ::operator new(sizeof(Chunk) + items * kSlotBytes, std::nothrow);
    if (!memory)
        return nullptr;
    Chunk* exact = new (memory) Chunk{newest->older, items};
    unsigned char* from = newest->storage();
    unsigned char* slot = exact->storage();
    for (std::size_t i = 0; i < items; ++i, slot += kSlotBytes, from += kSlotBytes) {
        FrameItem* record = recordIn(from);
        // The handle lies in front of the record, outside FrameItem, so moving the record alone
        // would lose it.
        new (slot) int(textureOf(record));
        // The moved-from record stays constructed in the old chunk until adopt destroys it.
        new (slot + kHandleBytes) FrameItem(std::move(*record));
    }
    return exact;
}

void FrameItemArena::adopt(Chunk* exact)
{
    unsigned char* slot = newest->storage();
    // The capacity of exact equals the number of records constructed in the old chunk, so it
    // bounds the destruction too.
    for (std::size_t i = 0; i < exact->capacity; ++i, slot += kSlotBytes)
        recordIn(slot)->~FrameItem();
    ::operator delete(newest);
    newest = exact;
    next = newest->end();
    // With next equal to limit the chunk counts as full, and the next create starts another one
    // through grow.
    limit = next;
}

unsigned char* FrameItemArena::grow()
{
    static_assert(sizeof(Chunk) % alignof(FrameItem) == 0, "records follow the header aligned");
    static_assert(kSlotBytes % alignof(FrameItem) == 0, "every slot's record is aligned");
    static_assert(alignof(FrameItem) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new aligns the records");
    // Chunks hold 8, 16, 32 and so on up to 512 records. After a shrink the doubling starts from
    // the exact size: a chunk cut to 5 is followed by one of 10.
    const std::size_t capacity = newest ? std::min(newest->capacity * 2, kLargestChunkItems)
                                        : kFirstChunkItems;
    void* memory = ::operator new(sizeof(Chunk) + capacity * kSlotBytes);
    // The members change only after the allocation has succeeded, so a throwing operator new
    // leaves the arena as it was.
    newest = new (memory) Chunk{newest, capacity};
    next = newest->storage();
    limit = newest->end();
    return next;
}

} // namespace marlu
