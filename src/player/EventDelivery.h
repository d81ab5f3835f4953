// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FlashDataParser.h>

#include <memory>

namespace marlu {

/*
    The one way out of the engine for events of every kind: the sink a front end installs, and
    the guard that tells a raise whether the handler destroyed the owner of this object (by
    deleting its view). A handler may replace or clear the sink from any event; the running
    handler stays alive until it returns.

    A mark's record (RezuvEvarEventData with its copy of the item) is made once per event,
    right before its delivery, and destroyed right after it.
*/
class EventDelivery
{
public:
    EventDelivery() = default;
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // Events go to `sink` from now on; an empty one drops them.
    void setSink(const EventCallback& sink);
    bool hasSink() const { return bool(sink); }

    // Delivers one event. False when the handler destroyed the owner: the caller must then
    // return at once without touching it again.
    bool raise(RezuvEvarEvent event, RezuvEvarEventData* data = nullptr);
    /*
        Raises FlashEventMark for every item of `items` that carries a mark, from the last item
        to the first, as the frame is drawn. The records are made before the first delivery: a
        handler that reloads may free the list. Nothing is made without a sink.
    */
    bool raiseMarks(int frameIndex, const FrameItemList& items);

private:
    // Shared so that a handler which replaces the sink does not destroy the one running.
    std::shared_ptr<const EventCallback> sink;
    // Expires with this object: raise() holds a weak reference across a delivery to learn
    // whether the handler destroyed the owner, without reading its memory.
    std::shared_ptr<char> lifetime = std::make_shared<char>();
};

} // namespace marlu
