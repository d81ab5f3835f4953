// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FlashDataParser.h>
#include <marlu/FrameItem.h>
#include <marlu/RezuvEvarDownloader.h>
#include <marlu/RezuvEvarEventData.h>
#include <marlu/RezuvEvarVersion.h>
#include <marlu/rezuvevar_export.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace marlu {

class RezuvEvarPrivate;

//! \cond internal
namespace detail {
// The text types the name and folder overloads of play() and reload() take, in any mix:
// std::string, QString, string literals and char pointers. A braced list keeps to the list
// overloads.
template <typename S>
struct IsNameText : std::false_type
{
};
template <>
struct IsNameText<std::string> : std::true_type
{
};
template <>
struct IsNameText<QString> : std::true_type
{
};
template <std::size_t N>
struct IsNameText<char[N]> : std::true_type
{
};
template <>
struct IsNameText<const char*> : std::true_type
{
};
template <>
struct IsNameText<char*> : std::true_type
{
};
template <typename... S>
using NameTexts = std::enable_if_t<std::conjunction<IsNameText<S>...>::value, int>;
// The template parameter that admits the text types; the reference shows it as a plain int.
#define REZUVEVAR_NAME_TEXTS(...) ::marlu::detail::NameTexts<__VA_ARGS__> = 0
inline std::string nameText(const std::string& text)
{
    return text;
}
inline std::string nameText(const QString& text)
{
    return text.toStdString();
}
inline std::string nameText(const char* text)
{
    return text ? std::string(text) : std::string();
}
} // namespace detail
//! \endcond

/*!
    \class marlu::RezuvEvar
    \brief A widget that plays the animations of a package of \c .flajson documents.

    A package is a directory: each document \c name.flajson holds the frame rate, the
    texture list and named animations, and its textures are the image files of the folder
    \c name/ beside it. reload() loads one or more documents of a package, from disk or
    first downloaded and installed from a ZIP archive over HTTP(S); play() plays one or more
    of their animations together on one timeline, a number of loops or endlessly, and
    onEvent() reports the start, every completed loop, the finish and every mark text the
    timeline reaches.

    \code
    auto* view = new marlu::RezuvEvar(window);
    if (view->reload("star", "/data/anims/star", 1.0f, false)) {     // star.flajson + star/
        QObject::connect(view, &marlu::RezuvEvar::onEvent,
                         [](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data) {
            if (e == marlu::FlashEventMark)
                qDebug() << "mark" << data->mark.c_str() << "on frame" << data->frameIndex;
        });
        std::string animation = "idle";
        view->play(animation, 3, false);   // three loops, then rest on the last frame
    }
    \endcode

    The frame shown follows the wall-clock time since play(), not the number of repaints: a
    late repaint skips frames (their marks are still reported) instead of slowing the
    animation down. The widget paints only its animation items; whatever they leave
    uncovered shows what lies behind the widget.

    \section controls Controls

    Beside play() and reload(), the view has the controls of QMovie: setPaused(), stop(),
    jumpToFrame(), setSpeed(); state() with stateChanged(), currentFrame() with
    frameChanged(), status() with statusChanged() and errorString() after a failed reload.
    They are properties too (state, paused, speed, currentFrame, frameRate, animationNames,
    status, errorString), for QObject::property(), Designer and QML bindings.

    \code
    view->play("star", 0, false);                      // endless
    connect(pauseButton, &QPushButton::toggled, view, &marlu::RezuvEvar::setPaused);
    connect(view, &marlu::RezuvEvar::frameChanged, slider, &QSlider::setValue);
    connect(slider, &QSlider::sliderMoved, view, &marlu::RezuvEvar::jumpToFrame);
    view->setSpeed(200);                               // twice the document's frame rate
    connect(view, &marlu::RezuvEvar::markReached, this, &Game::playSound); // once per passage
    if (!view->reload("star", dir, 1.0f, false))
        statusBar()->showMessage(view->errorString());
    \endcode

    The repaint timer runs only while a playback runs and the view can be seen: not while
    it is paused, finished or stopped, nor while it, an ancestor or its window is hidden or
    minimised. The clock still counts the time between two paints, so a view shown again
    goes on where the time says. A repaint that Qt asks for (an expose, a resize, update())
    is a timeline step like any other: it draws and raises the events of its frame.

    \section timeline Direction, loops, segments and time

    A playback runs a playhead through its range [startFrame, endFrame]: forward from
    startFrame, showing startFrame to endFrame - 1 in each loop, or with setDirection(Backward)
    from endFrame, showing endFrame down to startFrame + 1. With setLoopMode(PingPong) each loop
    runs the other way from the one before, so a turn shows no frame twice. After the last loop
    the view rests where the playhead stopped (endFrame after a forward loop, startFrame after a
    backward one) unless stopWithIndex() chose a frame. playSegment() plays between the frames
    of two marks (see marks()); play(name, loops, PlayOption::OwnLength) over the animation's
    own frames, [0, frameMaxNum - 1]: each loop shows all of them, the last one too (a jump to
    it is taken), and the last loop ends on that frame, shown once. setTimeSource() puts the
    host's clock in place of the wall clock.

    Which events come when, for the animation "walk" of 10 frames (marks on every frame),
    played with two loops over [0, 9] at one paint per frame:

    | playback          | frames drawn              | events, in order                              |
    |-------------------|---------------------------|-----------------------------------------------|
    | forward           | 0 … 8, 0 … 8, rest on 9   | looped on the second 0; looped, finished on 9 |
    | backward          | 9 … 1, 9 … 1, rest on 0   | looped on the second 9; looped, finished on 0 |
    | ping-pong         | 0 … 8, 9 … 1, rest on 0   | looped on 9, the turn; looped, finished on 0  |
    | segment a2 to a6  | 2 … 5, 2 … 5, rest on 6   | as forward, the segment's frames only         |
    | segment a6 to a2  | 6 … 3, 6 … 3, rest on 2   | as backward, the segment's frames only        |
    | own length, run   | 0 … 4, 0 … 3, rest on 4   | looped on the second 0; looped, finished on 4 |
    | a late paint      | skips frames              | the skipped marks first, in playhead order    |
    | speed 200         | every frame, twice as fast| as at 100, over half the time                 |
    | jumpToFrame(f)    | f next                    | no marks of the frames between, no loop       |
    | host clock jumps  | the frame of the new time | no marks between; one looped past a turn      |

    In every case started() comes first, once per play; each drawn frame raises its marks;
    looped() comes at every turn (also the last, right before finished()); markReached() once
    each time the playhead reaches a marked frame, drawn or passed over. A host clock that goes
    back, or ahead by more than a loop, counts as a jump. A forward playback started with the
    range overloads of play() keeps their rules exactly: a late step that wraps reports the
    marks up to the documents' last frame and from frame 0.

    \section threads Threads

    Every function of the class must be called on the GUI thread, and the widget relies on
    that thread's Qt event loop: its repaint timer, its paint events and the completion of
    package downloads all run there. A function called from another thread does nothing but
    log one line starting with "[Error]", and returns \c false, an empty value, 0 or -1;
    setExtraScale(float*, float*) then releases the arrays it was handed. Texture images
    decode on a pool of threads shared by every view, packages download on one thread of the
    process and install on a worker thread; none of them ever calls the host.

    \section events Events

    Events are delivered synchronously from inside paintEvent(), on the GUI thread, while
    the widget's painter is open; the timeline step goes on once the handler returns. By
    default they are emitted as the signal onEvent(); setEventCallback() sends them to a
    function instead. RezuvEvarEvent and RezuvEvarEventData* are registered meta-types, so
    QSignalSpy and queued connections carry onEvent(); but the record of a mark lives only
    during a direct call (see RezuvEvarEventData), so a queued slot must not read it.

    The plain signals started(), looped(), finished() and markReached() come from the same
    steps as the events, each right after its event, and carry plain Qt values that stay
    valid over any connection, whatever setEventCallback() chose. They differ in one way:
    FlashEventMark comes each time a frame is drawn, also when the same frame is repainted
    and on every repaint of a finished view, while markReached() comes once each time the
    playback reaches a frame, drawn or passed over (a step that comes to rest on a frame it
    passed over reaches it twice). A paused view raises nothing at all.

    What a handler may call on its view depends on the event:
    - From every event: the queries (currentFrame(), getImageFileName(), animationNames(),
      frameCount(), frameRate()), setEventCallback() (the function that is running stays
      valid until it returns), setExtraScale(), stopWithIndex() and setFlashZipUrl().
    - From FlashEventFinish also play() and reload(): the step that raised it is done.
    - Not play() or reload() from FlashEventStart, FlashEventLoop or FlashEventMark: the
      step that raised the event goes on with a playback that has changed under it. Post
      the call instead, e.g. with QTimer::singleShot(0, view, ...).
    - Never delete the view from inside an event or a slot of a signal emitted from inside a
      paint; use QObject::deleteLater(). Those are onEvent(), started(), looped(), finished(),
      markReached(), and the frameChanged(), stateChanged() and pausedChanged() that a paint
      emits. A view deleted there anyway ends the paint at once, without touching its memory
      again, but what Qt itself does after the paint is out of its hands.
    - Outside a paint, a slot may delete the view from any signal (statusChanged() of a
      reload, downloadProgress(), the signals of play(), stop(), setPaused(), jumpToFrame(),
      setSpeed(), abortDownload()) and from the callback of the URL reload: the function that
      emitted returns at once without touching the view again, as Qt's own widgets do.

    \section errors Errors

    No function throws. A failure is a \c false result, or \c false passed to the callback
    of the URL reload, together with a line in Qt's message log; nothing is shown to the
    user. A bad package, archive or server answer never crashes the host; the costs a package
    or a server may impose are bounded by RezuvEvarLimits.
*/
class REZUVEVAR_EXPORT RezuvEvar : public QWidget
{
    Q_OBJECT
    //! The state of the playback; see state() and stateChanged().
    Q_PROPERTY(marlu::RezuvEvar::State state READ state NOTIFY stateChanged)
    //! Whether the playback is paused; see setPaused() and pausedChanged().
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    //! The playback speed in percent of the document's frame rate; see setSpeed().
    Q_PROPERTY(int speed READ speed WRITE setSpeed NOTIFY speedChanged)
    //! The frame index drawn last; see currentFrame() and frameChanged().
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)
    //! The frame rate of the package loaded; see frameRate().
    Q_PROPERTY(int frameRate READ frameRate NOTIFY animationsChanged)
    //! The names of the loaded animations, sorted; see animationNames().
    Q_PROPERTY(QStringList animationNames READ animationNameList NOTIFY animationsChanged)
    //! Where loading the package stands; see status() and statusChanged().
    Q_PROPERTY(marlu::RezuvEvar::Status status READ status NOTIFY statusChanged)
    //! Why the last load or play failed; see errorString().
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    //! Which way the playback runs through its range; see setDirection().
    Q_PROPERTY(
        marlu::RezuvEvar::Direction direction READ direction WRITE setDirection NOTIFY directionChanged)
    //! What happens at the end of each loop; see setLoopMode().
    Q_PROPERTY(marlu::RezuvEvar::LoopMode loopMode READ loopMode WRITE setLoopMode NOTIFY loopModeChanged)
public:
    //! The playback state, as QMovie's.
    enum State {
        NotRunning, //!< Nothing plays: nothing loaded, loaded but not played, or stopped.
        Running,    //!< A playback runs.
        Paused,     //!< A playback is paused; its frame stays on screen.
        Finished,   //!< The last loop was played; the view rests on its stop frame.
    };
    Q_ENUM(State)

    //! The load status, as Qt Lottie's item has it.
    enum Status {
        Null,    //!< Nothing loaded yet.
        Loading, //!< A package download for reload() with a URL is under way.
        Ready,   //!< The documents of the last reload are loaded.
        Error,   //!< The last reload failed; errorString() says why.
    };
    Q_ENUM(Status)

    //! Which way a playback runs through its range [startFrame, endFrame].
    enum Direction {
        Forward,  //!< From startFrame towards endFrame.
        Backward, //!< From endFrame towards startFrame: each loop shows endFrame down to startFrame + 1.
    };
    Q_ENUM(Direction)

    //! What a playback does at the end of each loop.
    enum LoopMode {
        Restart,  //!< Jumps back to where the loop began.
        PingPong, //!< Turns and runs the next loop the other way; no frame is shown twice at a turn.
    };
    Q_ENUM(LoopMode)

    //! Options of the Qt-style play(const QString&, int, PlayOptions).
    enum class PlayOption {
        NoOption = 0x0,
        OwnLength = 0x1, //!< Over the animation's own frames, resting on its last one.
        Mirrored = 0x2,  //!< Every texture drawn mirrored horizontally.
    };
    Q_DECLARE_FLAGS(PlayOptions, PlayOption)
    Q_FLAG(PlayOptions)

    /*!
        Constructs an empty view with the given \a parent. Nothing is loaded and the repaint
        timer does not run until reload() and play() are called.
    */
    explicit RezuvEvar(QWidget* parent = nullptr);

    /*!
        Stops the repaint timer, then releases the documents and the textures; no paint and
        no event follows. The view's waiting for a download ends without a callback; the
        transfer runs on for the other views that wait for it and ends when none does.
    */
    ~RezuvEvar() override;

    /*!
        Plays the animation \a name over its whole range, \a loopTimes times; 0 or less plays
        it endlessly. Same as play(names, loopTimes, 0, -1, mirrored) with the one name.
        \a name is only read.
    */
    bool play(std::string& name, int loopTimes, bool mirrored);

    /*!
        Plays the animation \a name once over its whole range. Same as
        play(name, 1, mirrored).
    */
    bool play(std::string& name, bool mirrored);

    /*!
        \overload
        The same for a name given as a std::string, a QString, a string literal or a
        <tt>const char*</tt>, with \a loopTimes 1 and \a mirrored false unless given:
        \c play("star") plays it once. A non-const std::string keeps to
        play(std::string&, int, bool).
    */
    template <typename S, REZUVEVAR_NAME_TEXTS(S)>
    bool play(const S& name, int loopTimes = 1, bool mirrored = false)
    {
        std::string text = detail::nameText(name);
        return play(text, loopTimes, mirrored);
    }

    //! \overload
    template <typename S, REZUVEVAR_NAME_TEXTS(S)>
    bool play(const S& name, bool mirrored)
    {
        std::string text = detail::nameText(name);
        return play(text, mirrored);
    }

    /*!
        Plays the animation \a name \a loops times (0 or less: endlessly), in the direction()
        and loopMode() of the view. With PlayOption::OwnLength it plays over the animation's
        own \c frameMaxNum frames and rests on its last drawn frame, however long the other
        animations of the documents are; without it, up to the default end of the other
        overloads. PlayOption::Mirrored draws it mirrored.

        Returns \c false, changing nothing, when nothing is loaded or \a name is not a loaded
        animation; errorString() then says which name.
    */
    Q_INVOKABLE bool play(const QString& name, int loops, marlu::RezuvEvar::PlayOptions options);

    //! \overload
    template <typename S, REZUVEVAR_NAME_TEXTS(S)>
    bool play(const S& name, int loops, PlayOptions options)
    {
        return play(QString::fromStdString(detail::nameText(name)), loops, options);
    }

    /*!
        \overload
        The animations \a names together; with PlayOption::OwnLength up to the last frame of
        the longest of them.
    */
    bool play(const std::vector<std::string>& names, int loops, PlayOptions options);

    /*!
        Plays the animations \a names together on one timeline, drawn in list order (later
        ones over earlier ones), over the frames [\a startFrame, \a endFrame). An
        \a endFrame of -1 means the default end: the largest frame index of the loaded
        documents, which is then shown only when the playback comes to rest on it.

        The playback runs \a loopTimes loops (0 or less: endlessly), raising FlashEventStart
        on the first paint, FlashEventLoop each time the frame index wraps and, after the
        last loop, FlashEventFinish; it then rests on the frame set with stopWithIndex(), by
        default \a endFrame. \a mirrored draws every texture mirrored horizontally.

        The playback runs in the direction() and loopMode() of the view: backwards it shows
        \a endFrame down to \a startFrame + 1 in each loop and rests on \a startFrame.

        Returns \c false, logging "[Error] data parser is not init ok:" and the first name,
        when no documents are loaded. Returns \c false too when a name is not among the loaded
        animations: the engine logs it, errorString() says which name, and nothing changes
        (the playback under way, if any, goes on with its clock, timer and state). Otherwise
        returns \c true and starts the repaint timer at the documents' frame rate scaled by
        speed().

        Every play starts a fresh pass: its first step draws its first frame and counts no
        loop, whatever the playback before it drew.

        \sa stopWithIndex(), setExtraScale()
    */
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame,
              bool mirrored);

    /*!
        Plays \a names from \a startFrame up to the default end. Same as
        play(names, loopTimes, startFrame, -1, mirrored).
    */
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, bool mirrored);

    /*!
        Plays \a names over their whole range. Same as play(names, loopTimes, 0, -1, mirrored).
    */
    bool play(const std::vector<std::string>& names, int loopTimes = 1, bool mirrored = false);

    /*!
        Plays the frames of the animation \a animation from the frame of its mark \a fromMark
        to the frame of its mark \a toMark, \a loops times (0 or less: endlessly), and rests on
        the frame of \a toMark. When \a toMark comes first, the segment plays backwards;
        setDirection(Backward) reverses it once more. loopMode() applies as to play(). A mark
        that is on several frames stands for the first of them (see marks()).

        Returns \c false, changing nothing, when nothing is loaded, the animation or a mark is
        unknown, or both marks are on the same frame; errorString() says which.
    */
    Q_INVOKABLE bool playSegment(const QString& animation, const QString& fromMark, const QString& toMark,
                                 int loops = 1);

    /*!
        Returns the marks of the loaded animation \a animation: each mark's text and the frame
        it is on, in frame order (on one frame in the order the events raise them). Empty when
        the animation is not loaded or has no marks.
    */
    QList<QPair<QString, int>> marks(const QString& animation) const;

    /*!
        Loads the document \a documentName of the package directory \a packageDir; when that
        fails, downloads the package archive from \a zipUrl, installs it into \a packageDir
        and loads it then. The repaint timer stops; play() starts the loaded animations.

        \a loadedCallback (which may be empty) is called once with the outcome: \c true when
        the package is loaded; \c false when it cannot be loaded, or the download or the
        installation failed (each failure is logged). It is called before this function
        returns when no download is needed (the package is loaded or installed already, or
        \a zipUrl is empty), otherwise later from the GUI thread's event loop; from there it
        may call play() or reload() again. Once the document file is on disk, the package
        counts as installed and is never downloaded again, even if it fails to load.

        The archive is a ZIP file whose entries unpack below \a packageDir: the document as
        \c __documentName.flajson (or \c documentName.flajson) at its root and the textures
        under \c documentName/. Entries that would land outside \a packageDir are refused.
        It is downloaded into the folder \c tmp beside \a packageDir and removed once
        installed (with that folder, when the download created it and nothing else is left
        in it). Views that ask for the same URL share one download, and are called back
        in the order in which they asked; redirects are not followed and TLS certificates
        are verified. The archive is installed into the package directory of each view that
        asked for it, and each view is called back with the outcome of its own directory.
        RezuvEvarLimits sets how large the archive and its contents may be and how long a
        download may take.

        The extraction and the install run on a worker thread, never blocking the GUI thread:
        status() stays Loading until the package is installed and loaded, and
        downloadProgress() reports the bytes received meanwhile. A view waits for one package:
        a URL reload with another URL, abortDownload() and deleting the view end the waiting
        of an earlier request (its callback gets \c false, except when the view is deleted);
        the transfer itself ends when no other view waits for it.

        \a scale and \a mirrored are those of the other overloads.
    */
    void reload(const std::string& documentName, const std::string& packageDir, const std::string& zipUrl,
                std::function<void(bool)> loadedCallback, float scale = 1.0f, bool mirrored = false);

    /*!
        Loads \a packageDir/documentName.flajson and queues the textures of its folder
        \a packageDir/documentName/ for decoding; they show as they arrive. Same as the list
        overload with the one name.
    */
    bool reload(const std::string& documentName, const std::string& packageDir, float scale, bool mirrored);

    /*!
        Loads the documents \a documentNames of the package directory \a packageDir, each
        \c name.flajson with the textures of its folder \c name/, replacing what was loaded
        before. Animations of a later document replace those of the same name in an earlier
        one. \a scale multiplies the size and position of the artwork (0, a negative value or
        NaN draws at 0.5); \a mirrored draws every texture mirrored horizontally.

        The current playback ends: nothing is drawn until the next play(), though a running
        repaint timer keeps running. A reload of the directory and documents loaded already
        reads nothing and keeps the decoded textures, so it is cheap before every play().

        Returns \c false when \a documentNames or \a packageDir is empty, or a document
        cannot be read or parsed (each failure is logged, with the file); the view then
        draws nothing, and play() fails, until a reload succeeds.
    */
    bool reload(const std::vector<std::string>& documentNames, const std::string& packageDir, float scale,
                bool mirrored);

    /*!
        \overload
        The same with the document name and the folder given as std::string, QString, string
        literals or <tt>const char*</tt>, in any mix, and \a scale 1 and \a mirrored false
        unless given: \c reload("star", "/data/anims/star").
    */
    template <typename N, typename D, REZUVEVAR_NAME_TEXTS(N, D)>
    bool reload(const N& documentName, const D& packageDir, float scale = 1.0f, bool mirrored = false)
    {
        return reload(detail::nameText(documentName), detail::nameText(packageDir), scale, mirrored);
    }

    //! \overload
    template <typename D, REZUVEVAR_NAME_TEXTS(D)>
    bool reload(const std::vector<std::string>& documentNames, const D& packageDir, float scale = 1.0f,
                bool mirrored = false)
    {
        return reload(documentNames, detail::nameText(packageDir), scale, mirrored);
    }

    /*!
        \overload
        The URL reload with its texts given as std::string, QString, string literals or
        <tt>const char*</tt>, in any mix.
    */
    template <typename N, typename D, typename U, REZUVEVAR_NAME_TEXTS(N, D, U)>
    void reload(const N& documentName, const D& packageDir, const U& url,
                std::function<void(bool)> loadedCallback, float scale = 1.0f, bool mirrored = false)
    {
        reload(detail::nameText(documentName), detail::nameText(packageDir), detail::nameText(url),
               std::move(loadedCallback), scale, mirrored);
    }

    /*!
        Sends every event to \a f instead of emitting onEvent(); an empty \a f emits onEvent()
        again. May be called from inside an event handler, also from the very function it
        replaces, which stays valid until it returns; the later events of the same paint go
        to the new target.
    */
    void setEventCallback(const std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>& f);

    /*!
        Scales the first animation of the play list by \a x horizontally and \a y vertically
        about the view's centre, on top of the reload's scale; 1 and 1 undo it.
    */
    void setExtraScale(float x, float y);

    /*!
        Scales the first animation as setExtraScale(float, float) does, taking over the
        arrays \a x and \a y: each must come from \c new[] and hold at least one float. The
        view reads element 0 of each at every paint, so a value written through them shows
        at the next paint, and releases them with \c delete[] when they are replaced or the
        view is destroyed; the host must not free them.
    */
    void setExtraScale(float* x, float* y);

    /*!
        Stores \a url as the view's package URL. Nothing else happens: reload() takes its
        URL as an argument.
    */
    void setFlashZipUrl(const std::string& url);

    /*!
        Sets the frame the playback rests on after its last loop to \a index; -1 restores the
        default, the end frame of play(). The value holds for later plays and reloads until
        it is changed.
    */
    void stopWithIndex(int index);

    /*!
        Returns the image file drawn on top on frame \a frame of the first animation played
        (before any play(), of the first document loaded): the package directory, the
        animation name and the texture name, joined with QDir::separator(). Returns an empty
        string when that animation has nothing on the frame or nothing is loaded.
    */
    QString getImageFileName(int frame);

    /*!
        Returns the names of the loaded animations, sorted; empty when nothing is loaded.
    */
    std::vector<std::string> animationNames() const;

    /*!
        Returns the frame count ("frameMaxNum") of the loaded animation \a animationName; 0
        when it is not loaded.
    */
    unsigned int frameCount(const std::string& animationName) const;

    /*!
        Returns the frames of the current playback's range, both ends included: the frames a
        slider over the playback spans. 0 when nothing plays (after stop() and reload(), before
        play()).
    */
    unsigned int frameCount() const;

    /*!
        Returns the frame rate ("frameRate") of the last document loaded; 0 when nothing is
        loaded.
    */
    int frameRate() const;

    //! The names of animationNames() as a QStringList, for the property of that name.
    QStringList animationNameList() const;

    /*!
        Returns the frame index drawn by the last paint; inside FlashEventLoop and
        FlashEventFinish, the frame the step drew (the wrapped frame, or the rest frame);
        after jumpToFrame(), the frame jumped to. Returns -1 before the first paint after a
        reload or a play, and after stop().
    */
    int currentFrame() const;

    //! Returns the playback state; see setPaused(), stop() and play().
    State state() const;

    /*!
        Returns true while a playback is paused (state() is Paused), and while a pause set
        when nothing played waits for the next playback (see setPaused()).
    */
    bool isPaused() const;

    //! Returns the playback speed in percent of the document's frame rate; 100 at first.
    int speed() const;

    //! Returns the load status of the view.
    Status status() const;

    //! Returns which way playbacks run; Forward at first.
    Direction direction() const;

    //! Returns what playbacks do at the end of a loop; Restart at first.
    LoopMode loopMode() const;

    /*!
        Makes the playback follow the host's clock \a msSinceStart: each paint asks it for the
        milliseconds since the playback began (a media player's position, say) and shows the
        frame of that time, raising the marks of the frames up to it. The time may stand still,
        jump back or leap ahead: a step back, or ahead by more than a loop, shows the frame of
        the new time without the marks in between, and counts the loops up to it. speed()
        does not apply; jumpToFrame() holds only until the next paint asks the clock. The
        repaint timer still paces the paints; call update() to show a new time at once.
        A playback that has finished stays finished when the clock goes back; play() again.
        An empty function returns the playback to the wall clock from where it is.
    */
    void setTimeSource(std::function<qint64()> msSinceStart);

    /*!
        Returns why the last reload failed, plain, URL or list reload alike: the document and
        JsonCpp's message with its line and column, the member of a wrong type, the record cap,
        the HTTP status or network error of the download, the archive entry that failed and why,
        or the document an installed archive lacked. Empty while loading. After a success it
        is empty too, unless the package lacks texture files that its documents list: it then
        names them (see missingTextures()), while status() stays Ready. After a refused
        play() or playSegment(), the name or the mark that is not there, until the next play
        that starts or the next reload.
    */
    QString errorString() const;

    /*!
        Returns the texture files, by path, that the documents of the last reload list and the
        package lacks, in the order the documents list them; the frames that use them are drawn
        without them. Each is also logged once, as a warning on the category
        \c marlu.rezuvevar.render. The textures are loaded in the background after reload()
        returns, so a file is listed once its load has been tried, and statusChanged() is then
        emitted with the status unchanged, for errorString() names it; files found in one turn
        of the event loop are told once. Empty after a reload that failed, and after one whose
        textures are all there.
    */
    QStringList missingTextures() const;

public slots:
    /*!
        Pauses a running playback when \a paused is true, resumes it when false. A paused
        view keeps its frame on screen, its clock stands still, no repaint timer runs and no
        event is raised, not even by a repaint. Resuming goes on from the same frame, not from
        where the wall clock would be. While the state is Running or Paused, play(), stop()
        and reload() end a pause.

        Set while nothing plays (NotRunning or Finished), as a form made in Qt Designer sets
        its properties before its code plays, \a paused says how the next playback starts:
        true, it draws its first frame, raising that frame's events, and pauses on it, so that
        setPaused(false) plays on from there; false takes such a pause back. isPaused() is
        true meanwhile, and pausedChanged() tells the change. A reload keeps it.
    */
    void setPaused(bool paused);

    /*!
        Ends the playback: the view draws nothing until the next play(), raises no event and
        runs no timer. The documents stay loaded. Does nothing when nothing plays.
    */
    void stop();

    /*!
        Shows frame \a frame of the current loop at the next paint and lets the clock go on
        from there: one of [startFrame, endFrame) in a forward loop, of (startFrame, endFrame]
        in a backward one. The frames jumped over raise no marks; the frame jumped to raises
        its marks when it is drawn, as any drawn frame; no loop is counted. Works while paused:
        the paused view then shows that frame.

        After the finish and after stop(), as QMovie::jumpToFrame() does when the movie is not
        running, it shows the frame of the last playback (its last loop) and leaves the view
        Paused on it, so that a slider works after the end; setPaused(false) plays on from
        there. Returns \c false, changing nothing, outside the loop, or when nothing was played
        since the documents were loaded.
    */
    bool jumpToFrame(int frame);

    /*!
        Sets the playback speed to \a percent of the document's frame rate, as
        QMovie::setSpeed(): 200 plays twice as fast, 50 at half speed. The clock advances by
        the elapsed time scaled by it, so frames, loops, marks and the finish follow the same
        rules at any speed. The repaint timer follows the speed too (the frame period divided
        by \a percent / 100, at least 1 ms), so that every frame is drawn up to the display's
        rate. A value of 0 or below is refused with a log line.
    */
    void setSpeed(int percent);

    /*!
        Sets which way playbacks run to \a direction. A playback under way turns at once and
        goes on from the frame it shows; the events keep their meaning (see \ref timeline).
    */
    void setDirection(marlu::RezuvEvar::Direction direction);

    /*!
        Sets what playbacks do at the end of each loop to \a mode: with PingPong every loop
        runs the other way from the one before. A playback under way follows from its frame.
    */
    void setLoopMode(marlu::RezuvEvar::LoopMode mode);

    /*!
        Ends this view's waiting for the package of its URL reload: the callback of that
        reload gets \c false, status() becomes Error and errorString() "aborted". The transfer
        ends when no other view waits for the same URL, and nothing of it is installed for
        this view; other views of the URL are still served. Does nothing when the view waits
        for no download.
    */
    void abortDownload();

signals:
    /*!
        Emitted for every event \a e of the playback, unless setEventCallback() installed a
        function. \a data carries the mark of a FlashEventMark and is null for the other
        events; it is valid only until the slot returns. Emitted from inside paintEvent():
        see \ref events for what a slot may call.
    */
    void onEvent(RezuvEvarEvent e, RezuvEvarEventData* data);

    //! Emitted right after FlashEventStart: the clock of a playback starts.
    void started();
    //! Emitted right after each FlashEventLoop; \a loopCount counts the loops of this playback.
    void looped(int loopCount);
    //! Emitted right after FlashEventFinish: the last loop was played.
    void finished();
    /*!
        Emitted once each time the playback reaches frame \a frameIndex, drawn or passed over,
        for each item there with the mark text \a mark; not again for a repaint of the same
        frame, nor for repaints of a finished or paused view (see \ref events).
    */
    void markReached(const QString& mark, int frameIndex);
    //! Emitted once for every change of state().
    void stateChanged(marlu::RezuvEvar::State state);
    //! Emitted when the frame drawn changes (not for a repaint of the same frame), and by jumpToFrame().
    void frameChanged(int frameIndex);
    //! Emitted when isPaused() changes.
    void pausedChanged(bool paused);
    //! Emitted when speed() changes.
    void speedChanged(int percent);
    //! Emitted when status() changes.
    void statusChanged(marlu::RezuvEvar::Status status);
    //! Emitted when a reload loaded documents anew or left none loaded; not for the package loaded
    //! already.
    void animationsChanged();
    //! Emitted when direction() changes.
    void directionChanged(marlu::RezuvEvar::Direction direction);
    //! Emitted when loopMode() changes.
    void loopModeChanged(marlu::RezuvEvar::LoopMode mode);
    /*!
        Emitted while the package archive of a URL reload downloads: \a received bytes so far
        of \a total (-1 when the server did not announce the size). On the GUI thread, at most
        about ten times a second, the last time with \a received equal to \a total once the
        whole archive is here; status() stays Loading until the package is installed.
    */
    void downloadProgress(qint64 received, qint64 total);

protected:
    /*!
        Where events go by default: emits onEvent(\a e, \a data).
    */
    void callback(RezuvEvarEvent e, RezuvEvarEventData* data);

    /*!
        Advances the timeline by the wall-clock time since the previous paint, raises the
        events of that step, and draws the frame. Does nothing while no documents are loaded.
    */
    void paintEvent(QPaintEvent* event) override;

    //! Lets the repaint timer run again when the view can be seen.
    void showEvent(QShowEvent* event) override;

    //! Stops the repaint timer while the view, an ancestor or its window is hidden or minimised.
    void hideEvent(QHideEvent* event) override;

private:
    QTimer frameTimer; // each timeout repaints the view
    FlashDataParser parser;
    RezuvEvarDownloader downloader;
    qint64 lastPaintMs = 0;    // at the previous paint; 0: the clock is not running
    qint64 currentPaintMs = 0; // at the paint under way
    std::string zipUrl;
    // Everything else, so that later additions leave the view's size and layout as hosts
    // were built against; destroyed first, so that it stops the timer before the rest goes.
    std::unique_ptr<RezuvEvarPrivate> d;
};

} // namespace marlu

Q_DECLARE_OPERATORS_FOR_FLAGS(marlu::RezuvEvar::PlayOptions)
