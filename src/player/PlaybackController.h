// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FlashDataParser.h>

#include "common/PrivateExport.h"
#include "player/CyclePath.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace marlu {

class RezuvEvarDownloader;

/*
    The host controls of one view, shared by every front end: the paint clock, pause, stop,
    seek, speed, the playback state, the load status and error text, the plain Qt signals of
    the events, and the driving of the repaint timer. A front end owns one FlashDataParser, the
    repaint timer and the paint clock's two times, and one controller on them; it checks the
    calling thread with onThread(), forwards its operations here, repeats the signals
    (connectFrontEnd()), tells setExposed() whether it can be seen, repaints on
    repaintRequested(), and per repaint calls advance(), then draw().

    Everything but draw() runs on the thread of the controller, from the front end's
    operations and its paint handler; draw() reads the player's documents and textures, and of
    the controller only the frame advance() chose. A handler may destroy the front end (and with
    it the controller and the player) from inside any event: advance() then returns false
    without touching either again.
*/
class REZUVEVAR_PRIVATE_EXPORT PlaybackController : public QObject
{
    Q_OBJECT
public:
    enum State { NotRunning, Running, Paused, Finished };
    Q_ENUM(State)
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)
    enum Direction { Forward, Backward };
    Q_ENUM(Direction)
    enum LoopMode { Restart, PingPong };
    Q_ENUM(LoopMode)

    using Clock = std::function<qint64()>; // milliseconds; QDateTime::currentMSecsSinceEpoch
    using Mark = QPair<QString, int>;      // a mark's text and its frame

    // The timer and the two paint times belong to the front end and outlive the controller.
    PlaybackController(FlashDataParser& parser, QTimer& frameTimer, qint64& lastPaintMs,
                       qint64& currentPaintMs, QObject* parent = nullptr);
    ~PlaybackController() override;

    /*
        Whether the caller runs on the thread of the front end `frontEnd`. Qt refuses timers and
        painting off an object's thread, and the engine is not locked: a call from elsewhere is
        refused before it touches anything, with one line "[Error] <operation> called off the
        view's thread; nothing done".
    */
    static bool onThread(const QObject* frontEnd, const char* operation);

    /*
        Repeats the plain signals on the front end's own: started, looped, finished and
        markReached by those names, and the frame, pause and speed changes on the signals given;
        repaintRequested calls `repaint`. The state, the status and the animations differ
        between the front ends; each connects them itself.
    */
    template <typename FrontEnd, typename Repaint, typename FrameSignal, typename PausedSignal,
              typename SpeedSignal>
    void connectFrontEnd(FrontEnd* frontEnd, Repaint repaint, FrameSignal frameSignal,
                         PausedSignal pausedSignal, SpeedSignal speedSignal)
    {
        connect(this, &PlaybackController::repaintRequested, frontEnd, repaint);
        connect(this, &PlaybackController::started, frontEnd, &FrontEnd::started);
        connect(this, &PlaybackController::looped, frontEnd, &FrontEnd::looped);
        connect(this, &PlaybackController::finished, frontEnd, &FrontEnd::finished);
        connect(this, &PlaybackController::markReached, frontEnd, &FrontEnd::markReached);
        connect(this, &PlaybackController::frameChanged, frontEnd, frameSignal);
        connect(this, &PlaybackController::pausedChanged, frontEnd, pausedSignal);
        connect(this, &PlaybackController::speedChanged, frontEnd, speedSignal);
    }

    // Where the engine's events go besides the plain signals; empty drops them.
    void setEventCallback(const EventCallback& sink);
    // For tests that drive the clock themselves.
    void setClock(Clock clock);

    // Reload of the parser with the status and the error text kept up to date. A failure
    // that a download is going to follow (`settles` false) leaves the status as it was.
    bool reload(const std::vector<std::string>& names, const std::string& dir, float scale, bool mirrored,
                bool settles = true);
    // A download is under way: status Loading until it ends.
    void startLoading();
    // A load that failed before it reached the player: status Error, with text.
    void setError(const QString& text) { setStatus(Error, text); }
    /*
        The reload from a package URL of every front end: loads `names` from `dir`; when that
        fails, asks `downloader` for the package of `url` (status Loading, downloadProgress()
        while the archive arrives) and loads it once it is installed. `done`, which may be
        empty, gets the outcome once: before this returns when no download is needed, else
        later from the event loop. A request of the same downloader for another URL still
        waiting ends first (its `done` gets false, the view's status and text stay). Returns
        false when a slot of a signal emitted meanwhile destroyed this controller: the caller
        must then leave at once, touching neither its front end nor `downloader`.
    */
    bool reloadOrFetch(RezuvEvarDownloader& downloader, const std::vector<std::string>& names,
                       const std::string& dir, const std::string& url, float scale, bool mirrored,
                       std::function<void(bool)> done);
    // Ends the waiting of this view's download: its `done` gets false, the status is Error and
    // errorString() "aborted". Nothing happens when no download waits.
    void abortDownload(RezuvEvarDownloader& downloader);
    /*
        The play of the widget's five-argument play once it found the documents loaded: resets
        the paint clock and starts a fresh pass. A name that is not loaded is refused: false,
        errorString() says which, and nothing changes.
    */
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame,
              bool mirrored);
    /*
        A play over the animations' own length: from startFrame up to their last frame
        (lastFrame, or when -1 the last of the longest of them), both drawn in every loop, and
        resting on the last one after the last loop (see CyclePath::closed). frameCount() says
        lastFrame - startFrame + 1, and a jump to any of those frames is taken.
    */
    bool playOwnLength(const std::vector<std::string>& names, int loopTimes, bool mirrored,
                       int startFrame = 0, int lastFrame = -1);
    // A play of `animation` from the frame of one mark to the frame of another, either order.
    bool playSegment(const std::string& animation, const QString& fromMark, const QString& toMark,
                     int loopTimes);
    // The marks of `animation` in frame order; within a frame, in the order they are raised.
    QList<Mark> marks(const std::string& animation) const;
    // The frames of the playback's range, both ends included; 0 without a playback.
    int frameCount() const { return parser.playedFrameCount(); }

    void setDirection(Direction direction);
    Direction direction() const { return runDirection; }
    void setLoopMode(LoopMode mode);
    LoopMode loopMode() const { return runLoopMode; }
    // The host's clock, milliseconds since the playback began; empty: the wall clock.
    void setTimeSource(Clock source);

    void setPaused(bool paused);
    bool isPaused() const { return state() == Paused; }
    void stop();
    bool jumpToFrame(int frame);
    bool setSpeed(int percent);
    int speed() const { return speedPercent; }
    State state() const;
    Status status() const { return loadStatus; }
    // The failure of the last load; after a load that succeeded, the texture files the texture
    // passes found missing from the package, if any (the status stays Ready: the rest plays).
    QString errorString() const;
    int currentFrame() const;

    // Whether the front end can be seen (shown, its window not minimised); the timer runs only then.
    void setExposed(bool exposed);
    bool isTimerActive() const { return frameTimer.isActive(); }

    /*
        The timeline step of one repaint, on the controller's thread: the start event on the
        first repaint of a playback, the clock, the events of the frames passed over and of the
        frame shown with their plain signals, and the timer. Chooses the frame that draw() then
        shows. Returns false when a handler destroyed the controller during the step: the
        caller must then leave at once.
    */
    bool advance();
    // Whether the last advance() chose a frame to draw: nothing when unloaded, and while paused
    // before anything was drawn.
    bool hasFrameToDraw() const { return toDraw; }
    // Draws the frame the last advance() chose; moves no timeline state and raises nothing.
    void draw(QPainter* painter);
    /*
        advance(), then draw() with the painter `openPainter` returns, which is called at most
        once, when there is something to draw. False when a handler destroyed the controller.
    */
    bool paint(const std::function<QPainter*()>& openPainter);
    // The render hints every front end draws with.
    static void preparePainter(QPainter* painter);

signals:
    void started();
    void looped(int loopCount);
    void finished();
    void markReached(const QString& mark, int frameIndex);
    void stateChanged(marlu::PlaybackController::State state);
    void frameChanged(int frameIndex);
    void pausedChanged(bool paused);
    void speedChanged(int percent);
    void statusChanged(marlu::PlaybackController::Status status);
    void animationsChanged();
    void directionChanged(marlu::PlaybackController::Direction direction);
    void loopModeChanged(marlu::PlaybackController::LoopMode mode);
    void repaintRequested();
    // missingTextures() of the texture passes has changed, and with it errorString() (the status
    // stays); emitted on the controller's thread, once for the findings of one turn of its loop.
    void missingTexturesChanged();
    // The bytes of the package archive received so far and announced (-1: not announced).
    void downloadProgress(qint64 received, qint64 total);

private:
    // The outcome of a download, with why it failed; on success, the reload that follows it.
    bool finishLoading(bool downloaded, const QString& why, const std::vector<std::string>& names,
                       const std::string& dir, float scale, bool mirrored);
    enum class Step { None, Tick, Redraw };
    enum class Range { Given, OwnLength, Segment };

    // What a play asked for, kept so that a jump after the end or after stop() can show it again.
    struct Request
    {
        std::vector<std::string> names;
        Range range = Range::Given;
        int loops = 1;
        int startFrame = 0;
        int endFrame = 0;
        bool backward = false; // a segment whose second mark comes first
        bool mirrored = false;
    };

    // The path a request plays along under the view's direction and loop mode.
    CyclePath pathOf(const Request& request) const;
    // Whether the request needs the path rather than the forward wrap of the range play.
    bool followsPath(const Request& request) const;
    // Starts the request: false, changing nothing, when a name is not loaded. `announce` false
    // leaves the signals and the timer to the caller's refresh().
    bool begin(const Request& request, bool announce = true);
    // Whether the first loop of the request shows `frame`.
    bool showsFrame(const Request& request, int frame) const;
    // errorString() says why a play was refused.
    void refuse(const QString& text);
    void steerPlayback();

    void dispatch(RezuvEvarEvent event, RezuvEvarEventData* data);
    // The one place that brings the signals and the timer in line with the state. `restart`
    // starts a running timer afresh, as every play does. False when a slot destroyed this.
    bool refresh(bool restart = false);
    // frameChanged() when the frame shown is not the one reported; what a step changes beside
    // the frame, it tells through its events. False when a slot destroyed this.
    bool reportFrame();
    void setStatus(Status status, const QString& text);
    // missingTexturesChanged() when the texture passes' list differs from the one last told.
    void reportMissingTextures();
    // The elapsed time of this paint, in seconds of playback.
    double elapsedSeconds(qint64 now);

    FlashDataParser& parser;
    QTimer& frameTimer;
    qint64& lastPaintMs;    // 0: the clock is not running; the next paint raises the start event
    qint64& currentPaintMs; // the time of the paint under way
    Clock clock;
    Clock timeSource; // the host's; empty: the playback follows `clock`
    std::shared_ptr<const EventCallback> hostSink;
    Request lastRequest;
    bool hasRequest = false;
    Direction runDirection = Forward;
    LoopMode runLoopMode = Restart;
    bool resyncClock = false; // the next paint counts no elapsed time: it shows the frame jumped to
    bool pausedByHost = false;
    bool exposed = false;
    int speedPercent = 100;
    int loopsDone = 0;
    // The frame a paused view shows; -1 with holding false: nothing drawn yet by this playback.
    int heldFrame = -1;
    bool holding = false;
    bool jumpPending = false;
    int jumpTarget = 0;
    bool hasPreviousStep = false; // this playback has stepped at least once
    quint64 playback = 0;         // counts plays, stops and reloads: tells one playback from the next
    Step step = Step::None;
    bool toDraw = false; // the last advance() chose drawnFrame to draw
    int drawnFrame = -1;
    bool sameFrameStep = false; // the step under way draws the frame the previous one drew
    quint64 fetches = 0;        // counts reloadOrFetch(): tells the request that counts from earlier ones
    Status loadStatus = Null;
    QString error;
    QStringList reportedMissing; // the list missingTexturesChanged() last told of
    State reportedState = NotRunning;
    int reportedFrame = -1;
    bool reportedPaused = false;
};

} // namespace marlu
