// SPDX-License-Identifier: MIT
#pragma once

/*!
    \file FlashDataParser.h
    \internal

    The engine behind one marlu::RezuvEvar. It is installed only because the widget holds it as a
    direct member; hosts never call it, and it may change in any release. Its reference is part
    of the internal documentation only (the section "internal").
*/

//! \cond internal

#include <marlu/FrameItem.h>
#include <marlu/RezuvEvarEventData.h>

#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QRect;
namespace Json {
class Value;
}

namespace marlu {

class FlashDataParserPrivate;
struct CyclePath;
class vFlashThread;
struct Anim;

//! \internal Where the engine's events go; the record of a mark event lives during the call only.
using EventCallback = std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>;

/*!
    \class marlu::FlashDataParser
    \internal

    The player of one view: it owns the loaded documents, the texture loader, the state of the
    playback and the event sink. It lives on the GUI thread; every member is called from the
    widget's operations or its paint handler. It is a façade: the documents, the timeline, the
    drawing and the event delivery are classes of their own behind its private pointer.

    Handlers run synchronously from inside raiseStartEvent(), tick() and redrawLastFrame(). A
    handler may replace or clear the sink with setEventCallback() from any event; the running
    handler stays alive until it returns. A handler that destroys the player (by deleting its
    view) ends the step: every function that raises returns at once without touching the
    player again.
*/
class FlashDataParser
{
public:
    //! \internal An unloaded player with a texture loader that is not started yet.
    FlashDataParser();
    //! \internal Stops the texture loader and frees the documents, without waiting for the loader.
    ~FlashDataParser();
    FlashDataParser(const FlashDataParser&) = delete;
    FlashDataParser& operator=(const FlashDataParser&) = delete;

    /*!
        \internal
        Resets the timeline, then loads the documents \a names of \a dir unless they are loaded
        already. Returns false, leaving the player unloaded, when a document cannot be loaded.
    */
    bool reload(const std::vector<std::string>& names, const std::string& dir, float scale, bool mirrored);
    //! \internal Reads every document of the last full reload; false at the first one that fails.
    bool loadDocuments();
    /*!
        \internal
        Starts playing the animations \a names over frames [\a startFrame, \a endFrame). Returns
        false, changing nothing, when nothing is loaded or a name is not an animation.
    */
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame,
              bool mirrored);
    //! \internal Halts stepping; the timeline calls it when the last loop has been played.
    void pause();
    //! \internal Ends the playback as a reload does, keeping the documents: nothing is drawn until play().
    void stop();
    /*!
        \internal
        Moves the clock to frame \a frame of the cycle [startFrame, endFrame): the next step draws
        it without raising the marks of the frames in between and without counting a loop.
        Returns false, changing nothing, outside the cycle or unless a playback is under way.
    */
    bool seek(int frame);
    /*!
        \internal
        Starts playing the animations \a names along \a path: backwards, turning at the ends, over
        any range. Returns false, changing nothing, as play() does.
    */
    bool playPath(const std::vector<std::string>& names, const CyclePath& path, bool mirrored);
    /*!
        \internal
        Turns the playback under way backwards or forwards, ping-pong or not, from the frame it
        shows: its next step goes on from there in the new way.
    */
    void steer(bool backward, bool pingPong);
    //! \internal Sets the playback clock to \a seconds since the playback began (a host's clock).
    void setPlaybackTime(double seconds);
    //! \internal Lets a finished playback run again from frame \a frame of its last loop; false outside it.
    bool reopenAt(int frame);
    //! \internal The frames of the playback's range, both ends included; 0 without a playback.
    int playedFrameCount() const;

    //! \internal Raises the start event; the widget calls it on the first paint after a play.
    void raiseStartEvent();
    /*!
        \internal
        The events of one timeline step, without drawing: the marks of the frames passed over and
        of the frame shown, then the loop and the finish events. getLastFrame() is then the frame
        to draw. Returns false, doing nothing, unless a playback is under way. A handler that
        plays, stops, seeks or reloads ends the step.
    */
    bool step();
    //! \internal The events of redrawLastFrame(), without drawing: the marks of the last frame again.
    bool raiseLastFrameMarks();
    // The functions below that raise events return false when a handler destroyed the player.

    //! \internal Adds \a seconds to the playback clock.
    void increaseTotalTime(double seconds);
    /*!
        \internal
        One timeline step: raises the marks of the frames passed over and draws the frame of the
        clock. Returns false, doing nothing, unless a playback is under way.
    */
    bool tick(QPainter* painter);
    //! \internal Draws the last frame drawn again, raising its marks again.
    bool redrawLastFrame(QPainter* painter);
    //! \internal Raises the mark events of one frame of the animation \a name without drawing it.
    bool raiseFrameMarks(const std::string& name, int frameIndex);
    //! \internal Draws frame \a frameIndex of the play list, touching no timeline state and raising nothing.
    bool drawFrame(QPainter* painter, int frameIndex);

    /*!
        \internal
        Draws frame \a frameIndex of the animations \a names, then raises its marks and does the
        loop accounting when the index went backwards.
    */
    bool drawCanvas(QPainter* painter, int frameIndex, const std::vector<std::string>& names);
    //! \internal Draws one item from the texture cache; a texture not loaded draws nothing.
    void drawFrameItem(QPainter* painter, const FrameItem& item);

    //! \internal The image file of the first item on \a frameIndex of the first animation played.
    QString getImageFileName(int frameIndex) const;

    //! \internal Events go to \a callback from now on; an empty one drops them.
    void setEventCallback(const EventCallback& callback);
    //! \internal Takes over two arrays from new[]; element 0 of each scales the first animation.
    void setExtraScale(float* x, float* y);
    //! \internal The frame to rest on when the last loop ends; -1 means the end frame.
    void setStopIndex(int index);

    bool isInitOk() const;                        //!< \internal The last reload loaded every document.
    double getFrameInterval() const;              //!< \internal Seconds per frame; 0 when unloaded.
    unsigned int getMaxFrameIndex() const;        //!< \internal The default end frame; 0 when unloaded.
    std::vector<std::string> getPlayList() const; //!< \internal A copy of the animations played.
    //! \internal The animations played, without a copy.
    const std::vector<std::string>& currentPlayList() const { return playList; }
    bool isPaused() const;  //!< \internal Unloaded, or the last loop was played.
    bool isPlaying() const; //!< \internal Loaded, played and not finished.
    bool isStopped() const; //!< \internal Unloaded, or not played since the reload.

    //! \internal "frameRate" of the last document loaded.
    int getFrameRate() const;
    //! \internal The loaded animations by name.
    const std::unordered_map<std::string, Anim*>& getAnims() const;
    //! \internal Changes whenever the loaded animations change: tells one set of documents from another.
    unsigned long long documentsSerial() const;
    //! \internal The texture loader and its cache.
    vFlashThread* getTextureThread() const { return textureThread; }
    //! \internal The frame drawn by the last step; -1 before the first one after a reload.
    int getLastFrame() const;
    //! \internal The frame the clock points at: the nearest frame count wrapped into [startFrame, endFrame).
    int frameOfClock() const;

    //! \internal Loader step: the frame rate, the textures and the animations of one document.
    void parseDocument(const Json::Value& root, const std::string& textureFolder);
    //! \internal Loader step: every animation of a document's "anims" array.
    void parseAnims(const Json::Value& animsArray);
    //! \internal Expands one keyframe into \a anim, tweening towards \a next.
    void parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next);
    //! \internal A new record of an untweened keyframe; the caller owns it.
    FrameItem* readFrameItem(const Json::Value& keyframe, bool withMark);

private:
    // The checks of play(): loaded, and every name an animation; each refusal is logged.
    bool mayPlay(const std::vector<std::string>& names) const;
    // Draws frame frameIndex of the animations names, raising nothing.
    void drawAnimations(QPainter* painter, int frameIndex, const std::vector<std::string>& names);

    // The fields hold the layout the widget was built against. The player keeps here what it is
    // handed (the documents' names and folder, the play list, the scales, the mirror flag, the
    // texture loader) and whether the last reload loaded; the documents, the timeline, the
    // drawing and the sink keep their state in d. The fields marked "layout" are not used.
    vFlashThread* textureThread;
    [[maybe_unused]] std::unordered_map<std::string, Anim*> anims; // layout
    [[maybe_unused]] int frameRate = -1;                           // layout
    [[maybe_unused]] unsigned int maxFrameIndex = 0;               // layout
    std::vector<std::string> documentNames;
    std::string packageDir;
    [[maybe_unused]] double frameInterval = -1.0; // layout
    bool initOk = false;
    [[maybe_unused]] bool paused = true;     // layout
    [[maybe_unused]] bool stopped = true;    // layout
    [[maybe_unused]] double totalTime = 0.0; // layout
    std::vector<std::string> playList;
    [[maybe_unused]] int loopTimes = 1;  // layout
    [[maybe_unused]] int loopCount = 0;  // layout
    [[maybe_unused]] int startFrame = 0; // layout
    [[maybe_unused]] int endFrame = 0;   // layout
    [[maybe_unused]] int lastFrame = -1; // layout
    [[maybe_unused]] int stopIndex = -1; // layout
    float* extraScaleX = nullptr;
    float* extraScaleY = nullptr;
    float contentScale = 1.0f;
    bool mirrored = false;
    [[maybe_unused]] QTransform matrix;                                  // layout
    [[maybe_unused]] std::shared_ptr<const EventCallback> eventCallback; // layout
    // Everything else: later state goes there, so that the player's size, and with it the
    // widget's, stays what hosts were built against.
    std::unique_ptr<FlashDataParserPrivate> d;
};

} // namespace marlu

//! \endcond
