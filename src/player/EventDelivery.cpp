// SPDX-License-Identifier: MIT
#include "player/EventDelivery.h"

#include <utility>
#include <vector>

namespace marlu {

void EventDelivery::setSink(const EventCallback& callback)
{
    sink = callback ? std::make_shared<const EventCallback>(callback) : nullptr;
}

bool EventDelivery::raise(RezuvEvarEvent event, RezuvEvarEventData* data)
{
    // The handler may replace or clear the sink while it runs: this reference keeps the running
    // callable alive until it returns. It is shared, not copied, so that a callable with state of
    // its own keeps that state from one event to the next.
    const std::shared_ptr<const EventCallback> running = sink;
    if (!running)
        return true;
    const std::weak_ptr<char> alive = lifetime;
    (*running)(event, data);
    return !alive.expired();
}

bool EventDelivery::raiseMarks(int frameIndex, const FrameItemList& items)
{
    if (!sink)
        return true;
    std::vector<std::unique_ptr<RezuvEvarEventData>> records;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const FrameItem* item = *it;
        if (!item || item->mark.empty())
            continue;
        std::unique_ptr<RezuvEvarEventData> data(new RezuvEvarEventData);
        data->frameIndex = frameIndex;
        data->mark = item->mark;
        data->item = new FrameItem(*item);
        data->item->texName.clear();
        records.push_back(std::move(data));
    }
    for (std::unique_ptr<RezuvEvarEventData>& data : records) {
        if (!raise(FlashEventMark, data.get()))
            return false;
        data.reset();
    }
    return true;
}

} // namespace marlu
