// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FrameItem.h>
#include <marlu/rezuvevar_export.h>

#include <QMetaType>

#include <string>

namespace marlu {

/*!
    \brief The events of a playback, delivered by RezuvEvar::onEvent() or the function given
    to RezuvEvar::setEventCallback().

    Hosts compare against the numeric values, so they never change; 3 is never raised. Within
    one paint the order is: FlashEventStart, the marks of the frames the step passed over, the
    marks of the frame it draws, FlashEventLoop, FlashEventFinish.
*/
enum RezuvEvarEvent {
    //! The first paint of a loaded view and the first paint after each play(): the clock
    //! starts. No data.
    FlashEventStart = 0,
    //! The frame index wrapped: one loop is complete. No data.
    FlashEventLoop = 1,
    //! The last loop is complete, raised right after its FlashEventLoop; the playback rests
    //! on its stop frame. The one event from which play() and reload() may be called. No
    //! data.
    FlashEventFinish = 2,
    //! The timeline drew or passed over a frame on which an item carries a mark text;
    //! a frame's marks come again each time it is drawn. Comes with a RezuvEvarEventData.
    FlashEventMark = 4,
};

/*!
    \class marlu::RezuvEvarEventData
    \brief The record that comes with FlashEventMark: which frame, which mark, which item.

    The library creates it right before the delivery and destroys it as soon as the handler
    returns: read it inside the handler, copy what is needed, and neither keep the pointer
    nor delete it. Both types are registered meta-types, so that QSignalSpy and queued
    connections carry RezuvEvar::onEvent(); but a queued slot gets a pointer to a record that
    is gone, so it may compare it against null and nothing more.
*/
class REZUVEVAR_EXPORT RezuvEvarEventData
{
public:
    //! Constructs an empty record: frame 0, empty mark, no item.
    RezuvEvarEventData();
    //! Destroys the record and the item copy it owns.
    ~RezuvEvarEventData();
    RezuvEvarEventData(const RezuvEvarEventData&) = delete;
    RezuvEvarEventData& operator=(const RezuvEvarEventData&) = delete;

    int frameIndex;   //!< frame that carries the mark: the frame passed over or drawn
    std::string mark; //!< the item's mark text, UTF-8
    FrameItem* item;  //!< owned copy of the marked item; its texName is empty
};

} // namespace marlu

Q_DECLARE_METATYPE(marlu::RezuvEvarEvent)
Q_DECLARE_METATYPE(marlu::RezuvEvarEventData*)
