#include "document/FrameItemArena.h"

#include <algorithm>
#include <new>

namespace marlu {

namespace {

constexpr std::size_t kFirstChunkItems = 8;    // an animation of a handful of records stays small
constexpr std::size_t kLargestChunkItems = 64; // the unused tail of the newest chunk is the only waste

} // namespace

// A chunk header followed by room for capacity records, of which the first used are constructed.
struct FrameItemArena::Chunk
{
    Chunk* older;
    std::size_t capacity;
    std::size_t used;

    void* slot(std::size_t index)
    {
        return reinterpret_cast<unsigned char*>(this) + sizeof(Chunk) + index * sizeof(FrameItem);
    }
    FrameItem* item(std::size_t index) { return std::launder(static_cast<FrameItem*>(slot(index))); }
};

FrameItemArena::~FrameItemArena()
{
    while (newest) {
        Chunk* chunk = newest;
        newest = chunk->older;
        for (std::size_t i = 0; i < chunk->used; ++i)
            chunk->item(i)->~FrameItem();
        ::operator delete(chunk);
    }
}

// The slot of the next record, in a new chunk when the newest is full. The record is counted
// only once it is constructed, so a constructor that throws leaves nothing to destroy.
void* FrameItemArena::nextSlot()
{
    static_assert(sizeof(Chunk) % alignof(FrameItem) == 0, "records follow the header aligned");
    static_assert(alignof(FrameItem) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new aligns a chunk for records");
    if (!newest || newest->used == newest->capacity) {
        const std::size_t capacity = newest ? std::min(newest->capacity * 2, kLargestChunkItems) : kFirstChunkItems;
        void* memory = ::operator new(sizeof(Chunk) + capacity * sizeof(FrameItem));
        newest = new (memory) Chunk{newest, capacity, 0};
    }
    return newest->slot(newest->used);
}

FrameItem* FrameItemArena::create()
{
    FrameItem* item = new (nextSlot()) FrameItem;
    ++newest->used;
    ++count;
    return item;
}

FrameItem* FrameItemArena::create(const FrameItem& prototype)
{
    FrameItem* item = new (nextSlot()) FrameItem(prototype);
    ++newest->used;
    ++count;
    return item;
}

} // namespace marlu
