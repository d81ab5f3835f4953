#include "document/FrameItemArena.h"

#include <algorithm>

namespace marlu {

namespace {

constexpr std::size_t kFirstChunkItems = 8;    // an animation of a handful of records stays small
constexpr std::size_t kLargestChunkItems = 64; // the unused tail of the newest chunk is the only waste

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
