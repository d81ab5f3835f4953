#pragma once

#include <marlu/FrameItem.h>
#include <marlu/rezuvevar_export.h>

#include <string>

namespace marlu {

// The numeric values are compared against by hosts; 3 is never raised.
enum RezuvEvarEvent {
    FlashEventStart = 0,
    FlashEventLoop = 1,
    FlashEventFinish = 2,
    FlashEventMark = 4,
};

// Comes with FlashEventMark only. It lives for the duration of the delivery:
// read it inside the handler, never keep or delete it.
class REZUVEVAR_EXPORT RezuvEvarEventData
{
public:
    RezuvEvarEventData();
    ~RezuvEvarEventData();
    RezuvEvarEventData(const RezuvEvarEventData&) = delete;
    RezuvEvarEventData& operator=(const RezuvEvarEventData&) = delete;

    int frameIndex;        // frame that carries the mark
    std::string mark;      // the item's mark text
    FrameItem* item;       // owned copy of the marked item; its texName is empty
};

} // namespace marlu
