// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarEventData.h>

namespace marlu {

// The event owns item: its destructor deletes it, a no-op while null.
RezuvEvarEventData::RezuvEvarEventData()
    : frameIndex(0)
    , item(nullptr)
{
}

RezuvEvarEventData::~RezuvEvarEventData()
{
    delete item;
}

} // namespace marlu
