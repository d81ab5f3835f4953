// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>

#include "common/Logging.h"
#include "document/Anim.h"
#include "player/PlaybackController.h"
#include "render/vFlashThread.h"
#include "widget/RezuvEvarPrivate.h"

#include <QDebug>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>

#include <algorithm>
#include <utility>

namespace marlu {

namespace {

// The controller's values reach the host by plain casts such as State(s), and the setters cast the
// other way, so both enums must give each name the same number. A reordered enum stops the build
// here instead of reporting, say, Paused as Finished. Only the names listed are compared: a value
// added to both enums needs its own line here.
static_assert(int(RezuvEvar::NotRunning) == int(PlaybackController::NotRunning)
                  && int(RezuvEvar::Running) == int(PlaybackController::Running)
                  && int(RezuvEvar::Paused) == int(PlaybackController::Paused)
                  && int(RezuvEvar::Finished) == int(PlaybackController::Finished),
              "the widget's states are the controller's");
static_assert(int(RezuvEvar::Forward) == int(PlaybackController::Forward)
                  && int(RezuvEvar::Backward) == int(PlaybackController::Backward)
                  && int(RezuvEvar::Restart) == int(PlaybackController::Restart)
                  && int(RezuvEvar::PingPong) == int(PlaybackController::PingPong),
              "the widget's directions and loop modes are the controller's");
static_assert(int(RezuvEvar::Null) == int(PlaybackController::Null)
                  && int(RezuvEvar::Loading) == int(PlaybackController::Loading)
                  && int(RezuvEvar::Ready) == int(PlaybackController::Ready)
                  && int(RezuvEvar::Error) == int(PlaybackController::Error),
              "the widget's statuses are the controller's");

// Under the names the signals spell them too, so that QSignalSpy and queued connections find
// them. Done when the library loads: before any thread of the process can register types of its
// own at the same time (the download thread's network classes do).
void registerMetaTypes()
{
    qRegisterMetaType<RezuvEvarEvent>();
    qRegisterMetaType<RezuvEvarEvent>("RezuvEvarEvent");
    qRegisterMetaType<RezuvEvarEventData*>();
    qRegisterMetaType<RezuvEvarEventData*>("RezuvEvarEventData*");
    qRegisterMetaType<RezuvEvar::State>();
    qRegisterMetaType<RezuvEvar::Status>();
    qRegisterMetaType<PlaybackController::State>();
    qRegisterMetaType<PlaybackController::Status>();
    qRegisterMetaType<RezuvEvar::Direction>();
    qRegisterMetaType<RezuvEvar::LoopMode>();
    qRegisterMetaType<RezuvEvar::PlayOptions>();
}
Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)

bool onViewThread(const QObject* view, const char* operation)
{
    // On false the callers below give up before they touch the parser or the controller, and
    // return a neutral value: false, 0, an empty string or list, or -1 from currentFrame().
    return PlaybackController::onThread(view, operation);
}

} // namespace

RezuvEvar::RezuvEvar(QWidget* parent)
    : QWidget(parent)
    , d(new RezuvEvarPrivate)
{
    d->controller.reset(new PlaybackController(parser, frameTimer, lastPaintMs, currentPaintMs, this));
    // Kept in d and not only handed over, because setEventCallback() puts it back when the host
    // passes an empty function.
    d->boundCallback = [this](RezuvEvarEvent e, RezuvEvarEventData* eventData) { callback(e, eventData); };
    d->controller->setEventCallback(d->boundCallback);
    PlaybackController* c = d->controller.get();
    // QWidget::update has several overloads; QOverload<> picks the one without arguments, which
    // schedules a repaint of the whole widget.
    c->connectFrontEnd(this, QOverload<>::of(&QWidget::update), &RezuvEvar::frameChanged,
                       &RezuvEvar::pausedChanged, &RezuvEvar::speedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvar::animationsChanged);
    connect(c, &PlaybackController::downloadProgress, this, &RezuvEvar::downloadProgress);
    // The controller has enum types of its own, so the signals that carry one go through a lambda
    // that casts the value to the widget's type; the signals above connect directly.
    connect(c, &PlaybackController::stateChanged, this,
            [this](PlaybackController::State s) { emit stateChanged(State(s)); });
    connect(c, &PlaybackController::statusChanged, this,
            [this](PlaybackController::Status s) { emit statusChanged(Status(s)); });
    // errorString() names the missing files; its NOTIFY is statusChanged, the status unchanged.
    connect(c, &PlaybackController::missingTexturesChanged, this, [this]() { emit statusChanged(status()); });
    connect(c, &PlaybackController::directionChanged, this,
            [this](PlaybackController::Direction v) { emit directionChanged(Direction(v)); });
    connect(c, &PlaybackController::loopModeChanged, this,
            [this](PlaybackController::LoopMode v) { emit loopModeChanged(LoopMode(v)); });
}

RezuvEvar::~RezuvEvar()
{
    // A handler that deletes the view runs inside paintEvent(): the painter is ended here,
    // while the widget is whole, and paintEvent() leaves without touching it again.
    if (d->activePainter)
        d->activePainter->end();
    // Reset in the destructor's body, before the members of the view are destroyed, so the
    // controller goes while the parser and the timer it was constructed with still exist.
    d->controller.reset(); // stops the timer first
}

// The default receiver of playback events, reached through boundCallback. A function set with
// setEventCallback() is given to the controller in its place, and onEvent is then not emitted from
// here.
void RezuvEvar::callback(RezuvEvarEvent e, RezuvEvarEventData* eventData)
{
    emit onEvent(e, eventData);
}

// The overloads that play a frame range end up here, and so do the refusals of playSegment() and
// of OwnLength, which keeps the check for a loaded document and its log line in one place.
bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame,
                     bool mirrored)
{
    if (!onViewThread(this, "play"))
        return false;
    if (!parser.isInitOk()) {
        QString text = "[Error] data parser is not init ok:";
        // This runs before the names have been looked at, so the list may be empty, and front() of
        // an empty vector is undefined. Only the first name of a longer list is logged.
        if (!names.empty())
            text += QString::fromStdString(names.front());
        qCDebug(lcRezuvWidget) << text;
        return false;
    }
    // -1 stands for the document's last frame: with a maximum frame index of 59, a call with 0 and
    // -1 goes on as 0 to 59. Other values are passed on unchanged for the controller to judge.
    if (endFrame == -1)
        endFrame = int(parser.getMaxFrameIndex());
    return d->controller->play(names, loopTimes, startFrame, endFrame, mirrored);
}

// Without OwnLength the list gets one range, frame 0 to the last frame of the document. With it no
// range is passed at all: the controller works out the lengths from the names.
bool RezuvEvar::play(const std::vector<std::string>& names, int loops, PlayOptions options)
{
    if (!onViewThread(this, "play"))
        return false;
    const bool mirrored = options.testFlag(PlayOption::Mirrored);
    if (!options.testFlag(PlayOption::OwnLength))
        return play(names, loops, 0, -1, mirrored);
    if (!parser.isInitOk())
        return play(names, loops, 0, -1, mirrored); // refused and logged there
    return d->controller->playOwnLength(names, loops, mirrored);
}

bool RezuvEvar::play(const QString& name, int loops, PlayOptions options)
{
    // The type of options selects the PlayOptions overload here, not the one whose last parameter
    // is the bool mirrored.
    return play(std::vector<std::string>{name.toStdString()}, loops, options);
}

bool RezuvEvar::playSegment(const QString& animation, const QString& fromMark, const QString& toMark,
                            int loops)
{
    if (!onViewThread(this, "playSegment"))
        return false;
    // Goes to play() only to be refused: it tests isInitOk() again, logs the animation's name and
    // returns false, so the range and loops given here have no effect.
    if (!parser.isInitOk())
        return play(std::vector<std::string>{animation.toStdString()}, loops, 0, -1, false);
    return d->controller->playSegment(animation.toStdString(), fromMark, toMark, loops);
}

QList<QPair<QString, int>> RezuvEvar::marks(const QString& animation) const
{
    if (!onViewThread(this, "marks"))
        return {};
    return d->controller->marks(animation.toStdString());
}

// The name is taken by non-const reference but only copied, never changed. A temporary or a
// literal does not bind to it.
bool RezuvEvar::play(std::string& name, int loopTimes, bool mirrored)
{
    if (!onViewThread(this, "play"))
        return false;
    return play(std::vector<std::string>{name}, loopTimes, 0, int(parser.getMaxFrameIndex()), mirrored);
}

// Plays once: the loop count passed on is 1.
bool RezuvEvar::play(std::string& name, bool mirrored)
{
    if (!onViewThread(this, "play"))
        return false;
    return play(std::vector<std::string>{name}, 1, 0, int(parser.getMaxFrameIndex()), mirrored);
}

// The fourth argument is mirrored, not an end frame; the range runs to the document's last frame.
// With a maximum frame index of 59 and a startFrame of 20, frames 20 to 59 are asked for.
bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, int startFrame, bool mirrored)
{
    if (!onViewThread(this, "play"))
        return false;
    return play(names, loopTimes, startFrame, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, bool mirrored)
{
    if (!onViewThread(this, "play"))
        return false;
    return play(names, loopTimes, 0, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::reload(const std::string& documentName, const std::string& packageDir, float scale,
                       bool mirrored)
{
    if (!onViewThread(this, "reload"))
        return false;
    // A single document goes to the controller as a list of one, the same way as the overload
    // below.
    return d->controller->reload({documentName}, packageDir, scale, mirrored);
}

bool RezuvEvar::reload(const std::vector<std::string>& documentNames, const std::string& packageDir,
                       float scale, bool mirrored)
{
    if (!onViewThread(this, "reload"))
        return false;
    return d->controller->reload(documentNames, packageDir, scale, mirrored);
}

void RezuvEvar::reload(const std::string& documentName, const std::string& packageDir, const std::string& url,
                       std::function<void(bool)> loadedCallback, float scale, bool mirrored)
{
    // Off the view's thread the call ends here: zipUrl keeps its value and loadedCallback is not
    // run.
    if (!onViewThread(this, "reload"))
        return;
    // url is a reference and may be zipUrl itself, which then already holds the value; the copy is
    // skipped.
    if (&url != &zipUrl)
        zipUrl = url;
    // The reload ends the playback, and with it the repaint timer. A slot may delete the view
    // from any signal emitted meanwhile; nothing of it is touched after this call.
    d->controller->reloadOrFetch(downloader, {documentName}, packageDir, url, scale, mirrored,
                                 std::move(loadedCallback));
}

void RezuvEvar::abortDownload()
{
    // Must be given the same downloader that reload() passes to reloadOrFetch(), or the abort
    // would not concern that download.
    if (onViewThread(this, "abortDownload"))
        d->controller->abortDownload(downloader);
}

void RezuvEvar::setEventCallback(const std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>& f)
{
    if (!onViewThread(this, "setEventCallback"))
        return;
    // An empty std::function throws when called, so clearing the callback restores the view's own,
    // which emits onEvent.
    d->controller->setEventCallback(f ? f : d->boundCallback);
}

void RezuvEvar::setExtraScale(float x, float y)
{
    if (!onViewThread(this, "setExtraScale"))
        return;
    // Arrays of one element, from new[] because the parser takes them over; they are not freed
    // here.
    parser.setExtraScale(new float[1]{x}, new float[1]{y});
}

// Takes ownership of both arrays whatever the outcome, so they must come from new[] and the caller
// must not use them for anything of its own afterwards. Null pointers do no harm on the path that
// deletes.
void RezuvEvar::setExtraScale(float* x, float* y)
{
    if (!onViewThread(this, "setExtraScale")) {
        // Handed over all the same: the host must not free them, so they go here.
        delete[] x;
        delete[] y;
        return;
    }
    parser.setExtraScale(x, y);
}

void RezuvEvar::setFlashZipUrl(const std::string& url)
{
    if (!onViewThread(this, "setFlashZipUrl"))
        return;
    // Only stores the address; no load starts here. A reload() that is given a url replaces it.
    if (&url != &zipUrl)
        zipUrl = url;
}

void RezuvEvar::stopWithIndex(int index)
{
    if (!onViewThread(this, "stopWithIndex"))
        return;
    parser.setStopIndex(index);
}

QString RezuvEvar::getImageFileName(int frame)
{
    if (!onViewThread(this, "getImageFileName"))
        return QString();
    return parser.getImageFileName(frame);
}

std::vector<std::string> RezuvEvar::animationNames() const
{
    std::vector<std::string> names;
    if (!onViewThread(this, "animationNames"))
        return names;
    names.reserve(parser.getAnims().size());
    for (const auto& entry : parser.getAnims())
        names.push_back(entry.first);
    // std::string compares by byte, not by language: "Walk" comes before "idle", and "idle10"
    // before "idle2".
    std::sort(names.begin(), names.end());
    return names;
}

QStringList RezuvEvar::animationNameList() const
{
    QStringList list;
    // No thread check of its own is needed: animationNames() makes it and returns an empty list,
    // which gives an empty list here.
    for (const std::string& name : animationNames())
        list << QString::fromStdString(name);
    return list;
}

unsigned int RezuvEvar::frameCount(const std::string& animationName) const
{
    if (!onViewThread(this, "frameCount"))
        return 0;
    const Anim* anim = findAnim(parser.getAnims(), animationName);
    // An unknown name gives 0 and is not an error. This reads the loaded document, while
    // frameCount() without a name asks the controller.
    return anim ? anim->frameMaxNum : 0;
}

unsigned int RezuvEvar::frameCount() const
{
    if (!onViewThread(this, "frameCount"))
        return 0;
    return unsigned(d->controller->frameCount());
}

int RezuvEvar::frameRate() const
{
    if (!onViewThread(this, "frameRate"))
        return 0;
    return parser.isInitOk() ? parser.getFrameRate() : 0;
}

int RezuvEvar::currentFrame() const
{
    // -1 and not 0, because 0 is a valid frame.
    if (!onViewThread(this, "currentFrame"))
        return -1;
    return d->controller->currentFrame();
}

RezuvEvar::State RezuvEvar::state() const
{
    if (!onViewThread(this, "state"))
        return NotRunning;
    return State(d->controller->state());
}

bool RezuvEvar::isPaused() const
{
    if (!onViewThread(this, "isPaused"))
        return false;
    // pauseNextPlay is a pause asked for while nothing was playing. It counts as paused from that
    // moment, although the controller learns of it only after the first frame is drawn.
    return d->controller->isPaused() || d->pauseNextPlay;
}

int RezuvEvar::speed() const
{
    if (!onViewThread(this, "speed"))
        return 0;
    return d->controller->speed();
}

RezuvEvar::Status RezuvEvar::status() const
{
    if (!onViewThread(this, "status"))
        return Null;
    return Status(d->controller->status());
}

RezuvEvar::Direction RezuvEvar::direction() const
{
    if (!onViewThread(this, "direction"))
        return Forward;
    return Direction(d->controller->direction());
}

RezuvEvar::LoopMode RezuvEvar::loopMode() const
{
    if (!onViewThread(this, "loopMode"))
        return Restart;
    return LoopMode(d->controller->loopMode());
}

void RezuvEvar::setDirection(Direction direction)
{
    if (onViewThread(this, "setDirection"))
        d->controller->setDirection(PlaybackController::Direction(direction));
}

void RezuvEvar::setLoopMode(LoopMode mode)
{
    if (onViewThread(this, "setLoopMode"))
        d->controller->setLoopMode(PlaybackController::LoopMode(mode));
}

void RezuvEvar::setTimeSource(std::function<qint64()> msSinceStart)
{
    if (onViewThread(this, "setTimeSource"))
        d->controller->setTimeSource(std::move(msSinceStart));
}

QString RezuvEvar::errorString() const
{
    if (!onViewThread(this, "errorString"))
        return QString();
    return d->controller->errorString();
}

QStringList RezuvEvar::missingTextures() const
{
    if (!onViewThread(this, "missingTextures") || !parser.isInitOk())
        return QStringList();
    // The loader's pointer is used without a null test, so isInitOk() has to be asked first.
    // Taking the list does not wait for a decode under way.
    return parser.getTextureThread()->missingTextures();
}

void RezuvEvar::setPaused(bool paused)
{
    if (!onViewThread(this, "setPaused"))
        return;
    const PlaybackController::State now = d->controller->state();
    // With a playback at hand the controller takes the pause at once. In the other states,
    // NotRunning and Finished, there is nothing to pause, and the wish is kept in pauseNextPlay
    // for paintEvent() to apply.
    if (now == PlaybackController::Running || now == PlaybackController::Paused) {
        const bool wasDue = d->pauseNextPlay; // a playback that has drawn nothing yet
        // Cleared before the controller is told, so that a slot of its signals that asks
        // isPaused() is not answered from the old wish.
        d->pauseNextPlay = false;
        d->controller->setPaused(paused);
        // Example: setPaused(true) while stopped, then play(), then setPaused(false) before the
        // first paint. The controller was never paused and sees no change, but isPaused() has gone
        // from true to false, so the view reports that itself.
        if (wasDue && !paused && !d->controller->isPaused())
            emit pausedChanged(false);
        return;
    }
    if (d->pauseNextPlay == paused)
        return;
    // Stored before the signal, so a slot that reads isPaused() gets the new value. A repeated
    // call with the same value has already returned and emits nothing.
    d->pauseNextPlay = paused;
    emit pausedChanged(paused);
}

void RezuvEvar::stop()
{
    // pauseNextPlay is left alone here: a pause still waiting for its first frame applies to the
    // next playback.
    if (onViewThread(this, "stop"))
        d->controller->stop();
}

bool RezuvEvar::jumpToFrame(int frame)
{
    if (!onViewThread(this, "jumpToFrame"))
        return false;
    return d->controller->jumpToFrame(frame);
}

void RezuvEvar::setSpeed(int percent)
{
    if (onViewThread(this, "setSpeed"))
        d->controller->setSpeed(percent);
}

// Qt also sends show and hide events when the window is restored or minimized, so the controller's
// exposed state follows those too, not just calls of show() and hide().
void RezuvEvar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    d->controller->setExposed(true);
}

void RezuvEvar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    d->controller->setExposed(false);
}

void RezuvEvar::paintEvent(QPaintEvent*)
{
    // Open while the events of the step are raised too, as hosts are told.
    QPainter painter(this);
    PlaybackController::preparePainter(&painter);
    // Set before advance(), which raises events whose handlers may delete the view: the destructor
    // finds the painter through this pointer and ends it while the widget can still be painted on.
    d->activePainter = &painter;
    if (!d->controller->advance())
        return; // a handler deleted the view; its destructor ended the painter
    // Drawn after the step, so the picture is that of the frame just reached.
    d->controller->draw(&painter);
    // The painter lives on this function's stack. A pointer left behind would make the destructor
    // call end() on an object that no longer exists.
    d->activePainter = nullptr;
    // A pause set before the play holds from the first frame drawn, which stays on screen.
    if (d->pauseNextPlay && d->controller->state() == PlaybackController::Running) {
        // Dropped first, then handed to the controller, so the pause is applied once. If the step
        // has already ended the playback, the state is not Running and the wish stays for the next
        // one.
        d->pauseNextPlay = false;
        d->controller->setPaused(true);
    }
}

} // namespace marlu
