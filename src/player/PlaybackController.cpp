// SPDX-License-Identifier: MIT
#include "player/PlaybackController.h"

#include "common/ErrorReport.h"
#include "common/Logging.h"
#include "document/PackageLayout.h"
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarDownloader.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QPainter>
#include <QThread>

#include <climits>
#include <cmath>
#include <utility>

namespace marlu {

namespace {

constexpr int kFallbackTimerMs = 1000; // a document frame rate of 0 or below gives no usable interval
constexpr int kNormalSpeed = 100;      // percent: the document's own frame rate

// The repaint period: the frame interval in whole milliseconds, truncated.
int timerIntervalMs(double frameInterval)
{
    const double ms = frameInterval * 1000.0;
    if (!std::isfinite(ms) || ms < 0 || ms > INT_MAX)
        return kFallbackTimerMs;
    return int(ms);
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
}

PlaybackController::~PlaybackController()
{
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

void PlaybackController::setStatus(Status status, const QString& text)
{
    error = text;
    if (status == loadStatus)
        return;
    loadStatus = status;
    emit statusChanged(status);
}

void PlaybackController::play(const std::vector<std::string>& names, int loopTimes, int startFrame,
                              int endFrame, bool mirrored)
{
    lastPaintMs = 0;
    currentPaintMs = 0;
    resyncClock = false;
    if (parser.play(names, loopTimes, startFrame, endFrame, mirrored)) {
        ++playback;
        pausedByHost = false;
        loopsDone = 0;
        holding = false;
        jumpPending = false;
        hasPreviousStep = false;
    }
    refresh(true);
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
    if ((now != Running && now != Paused) || !parser.seek(frame))
        return false;
    jumpPending = true;
    jumpTarget = frame;
    resyncClock = true; // the next paint shows the frame itself, the clock goes on from there
    if (now == Paused) {
        holding = true;
        heldFrame = frame;
    }
    const QPointer<PlaybackController> self(this);
    refresh();
    if (self)
        emit repaintRequested();
    return true;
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
            frameTimer.start(timerIntervalMs(parser.getFrameInterval()));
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
