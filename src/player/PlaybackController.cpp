// SPDX-License-Identifier: MIT
#include "player/PlaybackController.h"

#include "common/ErrorReport.h"
#include "common/Logging.h"
#include "document/Anim.h"
#include "document/PackageLayout.h"
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarDownloader.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include <atomic>
#include <climits>
#include <cmath>
#include <utility>

namespace marlu {

namespace {

constexpr int kFallbackTimerMs = 1000; // a document frame rate of 0 or below gives no usable interval
constexpr int kNormalSpeed = 100;      // percent: the document's own frame rate

// The repaint period: the time one frame takes at the speed, in whole milliseconds, truncated,
// so that every frame is drawn at any speed; at least 1 ms.
int timerIntervalMs(double frameInterval, int speedPercent)
{
    const double ms = frameInterval * 1000.0 * kNormalSpeed / std::max(speedPercent, 1);
    if (!std::isfinite(ms) || ms < 0 || ms > INT_MAX)
        return kFallbackTimerMs;
    return std::max(1, int(ms));
}

// What tells one set of loaded documents from another, for animationsChanged().
std::pair<bool, unsigned long long> loadedDocuments(const FlashDataParser& parser)
{
    return {parser.isInitOk(), parser.documentsSerial()};
}

} // namespace

PlaybackController::PlaybackController(FlashDataParser& player, QTimer& timer, qint64& lastPaint,
                                       qint64& currentPaint, QObject* parent)
    : QObject(parent)
    , parser(player)
    , frameTimer(timer)
    , lastPaintMs(lastPaint)
    , currentPaintMs(currentPaint)
    , clock(&QDateTime::currentMSecsSinceEpoch)
{
    parser.setEventCallback([this](RezuvEvarEvent e, RezuvEvarEventData* data) { dispatch(e, data); });
    connect(&frameTimer, &QTimer::timeout, this, &PlaybackController::repaintRequested);
    // The passes run on the pool: each finding is posted here, and the ones that come before
    // the call has run are told by that call.
    auto posted = std::make_shared<std::atomic_bool>(false);
    parser.getTextureThread()->setMissingNotifier([this, posted] {
        if (posted->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, posted] {
                posted->store(false);
                reportMissingTextures();
            },
            Qt::QueuedConnection);
    });
}

PlaybackController::~PlaybackController()
{
    // Before the QObject goes: no pass posts to it afterwards, and what it posted is dropped with it.
    parser.getTextureThread()->setMissingNotifier({});
    frameTimer.stop();
    parser.setEventCallback({});
}

void PlaybackController::setEventCallback(const EventCallback& sink)
{
    hostSink = sink ? std::make_shared<const EventCallback>(sink) : nullptr;
}

void PlaybackController::setClock(Clock source)
{
    clock = std::move(source);
}

void PlaybackController::dispatch(RezuvEvarEvent event, RezuvEvarEventData* data)
{
    const QPointer<PlaybackController> self(this);
    // Kept alive across the call: the host may replace its sink from inside it.
    const std::shared_ptr<const EventCallback> sink = hostSink;
    if (sink)
        (*sink)(event, data);
    if (!self)
        return;
    switch (event) {
    case FlashEventStart: emit started(); break;
    case FlashEventLoop: emit looped(++loopsDone); break;
    case FlashEventFinish:
        emit finished();
        if (self)
            refresh();
        break;
    case FlashEventMark:
        // Once per passage: not from a redraw of a finished view, nor from a step that draws
        // again the frame the previous step drew.
        if (step == Step::Tick && !sameFrameStep && data)
            emit markReached(QString::fromStdString(data->mark), data->frameIndex);
        break;
    }
}

bool PlaybackController::reload(const std::vector<std::string>& names, const std::string& dir, float scale,
                                bool mirrored, bool settles)
{
    const auto before = loadedDocuments(parser);
    ErrorCapture capture;
    const bool loaded = parser.reload(names, dir, scale, mirrored);
    ++playback;
    pausedByHost = false;
    holding = false;
    jumpPending = false;
    hasPreviousStep = false;
    const QPointer<PlaybackController> self(this);
    if (loaded) {
        setStatus(Ready, QString());
    } else if (settles) {
        QString text = capture.text();
        if (text.isEmpty() && (names.empty() || dir.empty()))
            text = QStringLiteral("no document or no package directory given");
        else if (text.isEmpty())
            text = QStringLiteral("%1 could not be loaded")
                       .arg(QString::fromStdString(packageDocumentPath(dir, names.front())));
        setStatus(Error, text);
    }
    if (self && loadedDocuments(parser) != before)
        emit animationsChanged();
    if (self)
        reportMissingTextures(); // a reload that dropped the list, say
    if (self)
        refresh();
    return loaded;
}

bool PlaybackController::reloadOrFetch(RezuvEvarDownloader& downloader, const std::vector<std::string>& names,
                                       const std::string& dir, const std::string& url, float scale,
                                       bool mirrored, std::function<void(bool)> done)
{
    const QPointer<PlaybackController> self(this);
    const quint64 request = ++fetches;
    // A view waits for one package at a time; a request for the same URL joins its transfer.
    downloader.abortRequests(url);
    if (!self)
        return false;
    if (reload(names, dir, scale, mirrored, false)) {
        if (!self)
            return false;
        if (done)
            done(true);
        return bool(self);
    }
    if (!self)
        return false;
    downloader.setPackageDir(dir);
    downloader.setTempDir(packageTempDir(dir));
    startLoading();
    if (!self)
        return false;
    auto finished = [self, request, names, dir, scale, mirrored, done = std::move(done)](bool ok,
                                                                                         const QString& why) {
        // A later reload of the view took over from an earlier request: only its host hears of it.
        if (self && request == self->fetches)
            ok = self->finishLoading(ok, why, names, dir, scale, mirrored);
        if (self && done)
            done(ok); // not when a slot of the status deleted the view
    };
    auto progress = [this](qint64 received, qint64 total) { emit downloadProgress(received, total); };
    downloader.requestPackage(url, names.empty() ? std::string() : names.front(), finished, progress);
    return bool(self);
}

void PlaybackController::startLoading()
{
    setStatus(Loading, QString());
}

void PlaybackController::abortDownload(RezuvEvarDownloader& downloader)
{
    downloader.abortRequests();
}

bool PlaybackController::finishLoading(bool downloaded, const QString& why,
                                       const std::vector<std::string>& names, const std::string& dir,
                                       float scale, bool mirrored)
{
    const QPointer<PlaybackController> self(this);
    if (downloaded && reload(names, dir, scale, mirrored))
        return true;
    if (!self)
        return false;
    const std::string document = packageDocumentPath(dir, names.empty() ? std::string() : names.front());
    if (downloaded && !QFile::exists(QString::fromStdString(document))) {
        setStatus(Error, QStringLiteral("the installed package holds no document %1")
                             .arg(QString::fromStdString(document)));
        return false;
    }
    if (downloaded)
        return false; // the reload said why
    setStatus(Error, why.isEmpty() ? QStringLiteral("the package of %1 could not be downloaded or installed")
                                         .arg(QString::fromStdString(document))
                                   : why);
    return false;
}

QString PlaybackController::errorString() const
{
    if (loadStatus != Ready || !error.isEmpty())
        return error;
    const QStringList missing = parser.getTextureThread()->missingTextures();
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("%1 texture file(s) missing from the package: %2")
        .arg(missing.size())
        .arg(missing.join(QStringLiteral(", ")));
}

void PlaybackController::reportMissingTextures()
{
    const QStringList missing = parser.getTextureThread()->missingTextures();
    if (missing == reportedMissing)
        return;
    reportedMissing = missing;
    emit missingTexturesChanged();
}

void PlaybackController::setStatus(Status status, const QString& text)
{
    error = text;
    if (status == loadStatus)
        return;
    loadStatus = status;
    emit statusChanged(status);
}

bool PlaybackController::play(const std::vector<std::string>& names, int loopTimes, int startFrame,
                              int endFrame, bool mirrored)
{
    Request request;
    request.names = names;
    request.loops = loopTimes;
    request.startFrame = startFrame;
    request.endFrame = endFrame;
    request.mirrored = mirrored;
    return begin(request);
}

bool PlaybackController::playOwnLength(const std::vector<std::string>& names, int loopTimes, bool mirrored,
                                       int startFrame, int lastFrame)
{
    Request request;
    request.names = names;
    request.range = Range::OwnLength;
    request.loops = loopTimes;
    request.mirrored = mirrored;
    request.startFrame = startFrame;
    if (lastFrame < 0) {
        unsigned int longest = 0;
        for (const std::string& name : names) {
            if (const Anim* anim = findAnim(parser.getAnims(), name))
                longest = std::max(longest, anim->frameMaxNum);
        }
        lastFrame = longest > 0 ? int(std::min<unsigned int>(longest - 1, INT_MAX)) : 0;
    }
    request.endFrame = lastFrame;
    return begin(request);
}

bool PlaybackController::playSegment(const std::string& animation, const QString& fromMark,
                                     const QString& toMark, int loopTimes)
{
    Request request;
    request.names = {animation};
    request.range = Range::Segment;
    request.loops = loopTimes;
    if (!findAnim(parser.getAnims(), animation))
        return begin(request); // refused with the engine's own report
    const QList<Mark> all = marks(animation);
    const auto frameOf = [&all](const QString& mark) {
        for (const Mark& m : all) {
            if (m.first == mark)
                return m.second;
        }
        return INT_MIN;
    };
    const int from = frameOf(fromMark);
    const int to = frameOf(toMark);
    for (const QString& mark : {fromMark, toMark}) {
        if (frameOf(mark) == INT_MIN) {
            const QString text = QStringLiteral("no mark \"%1\" in the animation \"%2\"")
                                     .arg(mark, QString::fromStdString(animation));
            qCDebug(lcRezuvPlayer).noquote() << "[ERROR] playSegment:" << text;
            refuse(text);
            return false;
        }
    }
    if (from == to) {
        const QString text = QStringLiteral("the marks \"%1\" and \"%2\" are on the same frame, %3")
                                 .arg(fromMark, toMark)
                                 .arg(from);
        qCDebug(lcRezuvPlayer).noquote() << "[ERROR] playSegment:" << text;
        refuse(text);
        return false;
    }
    request.startFrame = std::min(from, to);
    request.endFrame = std::max(from, to);
    request.backward = to < from;
    return begin(request);
}

QList<PlaybackController::Mark> PlaybackController::marks(const std::string& animation) const
{
    QList<Mark> out;
    const Anim* anim = findAnim(parser.getAnims(), animation);
    if (!anim || !anim->frameItems)
        return out;
    // The map is walked rather than the frame numbers: a document's numbers may be far apart.
    std::vector<std::pair<int, const FrameItemList*>> frames;
    for (const auto& entry : *anim->frameItems) {
        if (entry.second)
            frames.emplace_back(std::stoi(entry.first), entry.second);
    }
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& frame : frames) {
        for (auto it = frame.second->rbegin(); it != frame.second->rend(); ++it) {
            if (*it && !(*it)->mark.empty())
                out.append(Mark(QString::fromStdString((*it)->mark), frame.first));
        }
    }
    return out;
}

bool PlaybackController::followsPath(const Request& request) const
{
    return request.range != Range::Given || runDirection == Backward || runLoopMode == PingPong
           || bool(timeSource);
}

CyclePath PlaybackController::pathOf(const Request& request) const
{
    CyclePath path;
    path.startFrame = request.startFrame;
    path.endFrame = request.endFrame;
    path.loops = request.loops;
    // The view's direction reverses whatever is played, a segment in its own order too.
    const bool backward = (runDirection == Backward) != request.backward;
    path.direction = backward ? CyclePath::Direction::Backward : CyclePath::Direction::Forward;
    path.loopMode = runLoopMode == PingPong ? CyclePath::LoopMode::PingPong : CyclePath::LoopMode::Restart;
    // An animation's own frames are all drawn in every loop, its last one too.
    path.closed = request.range == Range::OwnLength;
    return path;
}

bool PlaybackController::begin(const Request& request, bool announce)
{
    const bool started = followsPath(request)
                             ? parser.playPath(request.names, pathOf(request), request.mirrored)
                             : parser.play(request.names, request.loops, request.startFrame, request.endFrame,
                                           request.mirrored);
    if (!started) {
        // The engine logged the refusal; the host learns the name here.
        QString text = QStringLiteral("no documents are loaded");
        for (const std::string& name : request.names) {
            if (parser.isInitOk() && !findAnim(parser.getAnims(), name)) {
                text =
                    QStringLiteral("no animation named \"%1\" is loaded").arg(QString::fromStdString(name));
                break;
            }
        }
        refuse(text);
        return false;
    }
    lastPaintMs = 0;
    currentPaintMs = 0;
    resyncClock = false;
    ++playback;
    pausedByHost = false;
    loopsDone = 0;
    holding = false;
    jumpPending = false;
    hasPreviousStep = false;
    lastRequest = request;
    hasRequest = true;
    if (loadStatus == Ready)
        error.clear();
    if (announce)
        refresh(true);
    return true;
}

void PlaybackController::refuse(const QString& text)
{
    error = text;
}

// The playback under way follows the direction and loop mode of the last request.
void PlaybackController::steerPlayback()
{
    parser.steer(pathOf(lastRequest).direction == CyclePath::Direction::Backward, runLoopMode == PingPong);
}

void PlaybackController::setDirection(Direction direction)
{
    if (direction == runDirection)
        return;
    runDirection = direction;
    steerPlayback();
    emit directionChanged(direction);
}

void PlaybackController::setLoopMode(LoopMode mode)
{
    if (mode == runLoopMode)
        return;
    runLoopMode = mode;
    steerPlayback();
    emit loopModeChanged(mode);
}

void PlaybackController::setTimeSource(Clock source)
{
    timeSource = std::move(source);
    if (timeSource)
        steerPlayback();
    refresh(frameTimer.isActive());
}

void PlaybackController::setPaused(bool pause)
{
    if (pause == pausedByHost || (pause && state() != Running))
        return;
    pausedByHost = pause;
    if (pause) {
        // The frame on screen stays there; a playback that has drawn nothing yet shows nothing.
        holding = hasPreviousStep || jumpPending;
        heldFrame = currentFrame();
    } else if (lastPaintMs != 0) {
        lastPaintMs = clock(); // the paused time does not count; the time from here on does
    }
    refresh();
}

void PlaybackController::stop()
{
    if (state() == NotRunning)
        return;
    parser.stop();
    ++playback;
    pausedByHost = false;
    holding = false;
    jumpPending = false;
    hasPreviousStep = false;
    // A start event still due is dropped with the playback: a stopped view raises nothing.
    if (lastPaintMs == 0)
        lastPaintMs = clock();
    refresh();
    emit repaintRequested(); // the frame on screen goes
}

bool PlaybackController::jumpToFrame(int frame)
{
    const State now = state();
    if (now == NotRunning) {
        // The last playback again, paused on the frame, when it still can be played.
        if (!hasRequest || !showsFrame(lastRequest, frame) || !begin(lastRequest, false))
            return false;
        const bool sought = parser.seek(frame);
        Q_ASSERT(sought);
        Q_UNUSED(sought);
    } else if (now == Finished ? !parser.reopenAt(frame) : !parser.seek(frame)) {
        return false;
    }
    jumpPending = true;
    jumpTarget = frame;
    resyncClock = true; // the next paint shows the frame itself, the clock goes on from there
    if (now != Running) {
        // A stopped or finished view rests paused on the frame, as a paused one does.
        pausedByHost = true;
        holding = true;
        heldFrame = frame;
    }
    const QPointer<PlaybackController> self(this);
    refresh();
    if (self)
        emit repaintRequested();
    return true;
}

bool PlaybackController::showsFrame(const Request& request, int frame) const
{
    if (!followsPath(request))
        return frame >= request.startFrame && frame < request.endFrame;
    return pathOf(request).positionOf(frame, 0) >= 0;
}

bool PlaybackController::setSpeed(int percent)
{
    if (percent <= 0) {
        qCWarning(lcRezuvPlayer).noquote()
            << QStringLiteral("[ERROR] setSpeed: refused a speed of %1 percent").arg(percent);
        return false;
    }
    if (percent != speedPercent) {
        speedPercent = percent;
        refresh(frameTimer.isActive()); // the repaint period follows the speed
        emit speedChanged(percent);
    }
    return true;
}

PlaybackController::State PlaybackController::state() const
{
    if (parser.isStopped())
        return NotRunning;
    if (parser.isPaused())
        return Finished; // the engine's pause is the end of the last loop
    return pausedByHost ? Paused : Running;
}

int PlaybackController::currentFrame() const
{
    return jumpPending ? jumpTarget : parser.getLastFrame();
}

void PlaybackController::setExposed(bool shown)
{
    exposed = shown;
    refresh();
}

bool PlaybackController::refresh(bool restart)
{
    const State now = state();
    if (now == Running && exposed) {
        if (restart || !frameTimer.isActive())
            frameTimer.start(
                timerIntervalMs(parser.getFrameInterval(), timeSource ? kNormalSpeed : speedPercent));
    } else {
        frameTimer.stop(); // paused, finished, stopped or out of sight: nothing to animate
    }

    const QPointer<PlaybackController> self(this);
    if (now != reportedState) {
        reportedState = now;
        emit stateChanged(now);
        if (!self)
            return false;
    }
    if ((now == Paused) != reportedPaused) {
        reportedPaused = now == Paused;
        emit pausedChanged(reportedPaused);
        if (!self)
            return false;
    }
    return reportFrame();
}

bool PlaybackController::reportFrame()
{
    if (currentFrame() == reportedFrame)
        return true;
    reportedFrame = currentFrame();
    const QPointer<PlaybackController> self(this);
    emit frameChanged(reportedFrame);
    return bool(self);
}

bool PlaybackController::onThread(const QObject* frontEnd, const char* operation)
{
    if (QThread::currentThread() == frontEnd->thread())
        return true;
    qCWarning(lcRezuvWidget).noquote()
        << QStringLiteral("[Error] %1 called off the view's thread; nothing done")
               .arg(QString::fromLatin1(operation));
    return false;
}

double PlaybackController::elapsedSeconds(qint64 now)
{
    if (resyncClock) {
        resyncClock = false;
        return 0.0;
    }
    // Milliseconds converted to single precision and divided there, then widened: every front
    // end counts its clock alike.
    const double seconds = double(float(now - lastPaintMs) / 1000.0f);
    return speedPercent == kNormalSpeed ? seconds : seconds * (double(speedPercent) / kNormalSpeed);
}

bool PlaybackController::advance()
{
    toDraw = false;
    if (!parser.isInitOk())
        return true;
    if (pausedByHost) {
        toDraw = holding;
        drawnFrame = heldFrame;
        return true;
    }

    const QPointer<PlaybackController> self(this);
    if (lastPaintMs == 0) {
        lastPaintMs = clock();
        parser.raiseStartEvent();
        if (!self)
            return false;
        // A start handler that played again stopped the clock once more: its playback starts
        // with the next paint, instead of with the time since the epoch on its clock.
        if (lastPaintMs == 0) {
            emit repaintRequested();
            return bool(self);
        }
    }
    currentPaintMs = clock();
    if (timeSource)
        parser.setPlaybackTime(double(timeSource()) / 1000.0);
    else
        parser.increaseTotalTime(elapsedSeconds(currentPaintMs));
    lastPaintMs = currentPaintMs;

    const quint64 steppedPlayback = playback;
    sameFrameStep = hasPreviousStep && !jumpPending && parser.frameOfClock() == parser.getLastFrame();
    step = Step::Tick;
    const bool stepped = parser.step();
    if (!self)
        return false;
    if (stepped && playback == steppedPlayback) {
        hasPreviousStep = true;
        jumpPending = false;
    }
    if (!stepped && !parser.currentPlayList().empty()) {
        step = Step::Redraw;
        parser.raiseLastFrameMarks();
        if (!self)
            return false;
    }
    step = Step::None;
    toDraw = true;
    drawnFrame = parser.getLastFrame();
    return reportFrame();
}

void PlaybackController::draw(QPainter* painter)
{
    if (toDraw)
        parser.drawFrame(painter, drawnFrame);
}

void PlaybackController::preparePainter(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
}

bool PlaybackController::paint(const std::function<QPainter*()>& openPainter)
{
    if (!advance())
        return false;
    if (hasFrameToDraw())
        draw(openPainter());
    return true;
}

} // namespace marlu
