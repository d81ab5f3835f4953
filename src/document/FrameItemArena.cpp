// SPDX-License-Identifier: MIT
#include "document/FrameItemArena.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace marlu {

namespace {

constexpr std::size_t kFirstChunkItems = 8;     // an animation of a handful of records stays small
constexpr std::size_t kLargestChunkItems = 512; // 57 kB: below the size that malloc maps on its own

} // namespace

// A chunk header followed by room for capacity records.
struct FrameItemArena::Chunk
{
    Chunk* older;
    std::size_t capacity;

    unsigned char* storage() { return reinterpret_cast<unsigned char*>(this) + sizeof(Chunk); }
    unsigned char* end() { return storage() + capacity * sizeof(FrameItem); }
};

FrameItemArena::~FrameItemArena()
{
    unsigned char* constructedEnd = next;
    while (newest) {
        Chunk* chunk = newest;
        newest = chunk->older;
        for (unsigned char* slot = chunk->storage(); slot != constructedEnd; slot += sizeof(FrameItem))
            std::launder(reinterpret_cast<FrameItem*>(slot))->~FrameItem();
        if (newest)
            constructedEnd = newest->end();
        ::operator delete(chunk);
    }
}

FrameItem* FrameItemArena::firstOf(Chunk* chunk)
{
    return std::launder(reinterpret_cast<FrameItem*>(chunk->storage()));
}

FrameItemArena::Chunk* FrameItemArena::exactCopyOfNewest()
{
    static_assert(std::is_nothrow_move_constructible<FrameItem>::value, "records move without failing");
    if (!newest || next == limit)
        return nullptr;
    const std::size_t items = std::size_t(next - newest->storage()) / sizeof(FrameItem);
    void* memory = ::operator new(sizeof(Chunk) + items * sizeof(FrameItem), std::nothrow);
    if (!memory)
        return nullptr;
    Chunk* exact = new (memory) Chunk{newest->older, items};
    FrameItem* from = firstOf(newest);
    unsigned char* slot = exact->storage();
    for (std::size_t i = 0; i < items; ++i, slot += sizeof(FrameItem))
        new (slot) FrameItem(std::move(from[i]));
    return exact;
}

void FrameItemArena::adopt(Chunk* exact)
{
    FrameItem* from = firstOf(newest);
    for (std::size_t i = 0; i < exact->capacity; ++i)
        from[i].~FrameItem();
    ::operator delete(newest);
    newest = exact;
    next = newest->end();
    limit = next;
}

void* FrameItemArena::grow()
{
    static_assert(sizeof(Chunk) % alignof(FrameItem) == 0, "records follow the header aligned");
    static_assert(alignof(FrameItem) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new aligns the records");
    const std::size_t capacity = newest ? std::min(newest->capacity * 2, kLargestChunkItems)
                                        : kFirstChunkItems;
    void* memory = ::operator new(sizeof(Chunk) + capacity * sizeof(FrameItem));
    newest = new (memory) Chunk{newest, capacity};
    next = newest->storage();
    limit = newest->end();
    return next;
}

} // namespace marlu
