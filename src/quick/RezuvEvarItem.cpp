#include <marlu/RezuvEvarItem.h>

#include "common/ErrorReport.h"
#include "document/Anim.h"
#include "document/PackageLayout.h"
#include "player/PlaybackController.h"

#include <QPainter>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

namespace marlu {

namespace {

static_assert(int(RezuvEvarItem::Null) == int(PlaybackController::Null)
                  && int(RezuvEvarItem::Loading) == int(PlaybackController::Loading)
                  && int(RezuvEvarItem::Ready) == int(PlaybackController::Ready)
                  && int(RezuvEvarItem::Error) == int(PlaybackController::Error),
              "the item's statuses are the controller's");

std::vector<std::string> toNames(const QStringList& list)
{
    std::vector<std::string> names;
    names.reserve(size_t(list.size()));
    for (const QString& name : list)
        names.push_back(name.toStdString());
    return names;
}

} // namespace

RezuvEvarItem::RezuvEvarItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , controller(new PlaybackController(parser, this)) // a child, so that tests find it
{
    setAntialiasing(true);
    PlaybackController* c = controller.get();
    connect(c, &PlaybackController::repaintRequested, this, [this]() { update(); });
    connect(c, &PlaybackController::started, this, &RezuvEvarItem::started);
    connect(c, &PlaybackController::looped, this, &RezuvEvarItem::looped);
    connect(c, &PlaybackController::finished, this, &RezuvEvarItem::finished);
    connect(c, &PlaybackController::markReached, this, &RezuvEvarItem::markReached);
    connect(c, &PlaybackController::frameChanged, this, &RezuvEvarItem::currentFrameChanged);
    connect(c, &PlaybackController::pausedChanged, this, &RezuvEvarItem::pausedChanged);
    connect(c, &PlaybackController::speedChanged, this, &RezuvEvarItem::speedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvarItem::loadedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvarItem::frameCountChanged);
    connect(c, &PlaybackController::statusChanged, this, &RezuvEvarItem::statusChanged);
    connect(c, &PlaybackController::stateChanged, this, [this]() {
        if (isRunning() != wasRunning) {
            wasRunning = isRunning();
            emit runningChanged();
        }
    });
    // A parent given here put the item into its window before this class was constructed.
    watchWindow(window());
    updateExposed();
}

RezuvEvarItem::~RezuvEvarItem()
{
    controller.reset(); // stops the timer before the player goes
}

void RezuvEvarItem::setPackageDir(const QString& packageDir)
{
    if (packageDir == dir)
        return;
    dir = packageDir;
    emit packageDirChanged();
    scheduleLoad();
}

void RezuvEvarItem::setDocuments(const QStringList& names)
{
    if (names == documentNames)
        return;
    documentNames = names;
    emit documentsChanged();
    scheduleLoad();
}

void RezuvEvarItem::setUrl(const QUrl& url)
{
    if (url == zipUrl)
        return;
    zipUrl = url;
    emit urlChanged();
    scheduleLoad();
}

void RezuvEvarItem::setAnimations(const QStringList& names)
{
    if (names == playList)
        return;
    playList = names;
    emit animationsChanged();
    emit frameCountChanged();
    if (wantRunning && parser.isInitOk())
        play();
}

void RezuvEvarItem::setLoops(int loops)
{
    if (loops == loopTimes)
        return;
    loopTimes = loops;
    emit loopsChanged();
}

void RezuvEvarItem::setStartFrame(int frame)
{
    if (frame == firstFrame)
        return;
    firstFrame = frame;
    emit startFrameChanged();
}

void RezuvEvarItem::setEndFrame(int frame)
{
    if (frame == lastFrame)
        return;
    lastFrame = frame;
    emit endFrameChanged();
}

void RezuvEvarItem::setStopFrame(int frame)
{
    if (frame == restFrame)
        return;
    restFrame = frame;
    parser.setStopIndex(frame);
    emit stopFrameChanged();
}

void RezuvEvarItem::setMirrored(bool mirrored)
{
    if (mirrored == mirror)
        return;
    mirror = mirrored;
    emit mirroredChanged();
}

void RezuvEvarItem::setLoadScale(qreal scale)
{
    if (scale == packageScale)
        return;
    packageScale = scale;
    emit loadScaleChanged();
    scheduleLoad();
}

void RezuvEvarItem::setExtraScale(const QPointF& scale)
{
    if (scale == extra)
        return;
    extra = scale;
    parser.setExtraScale(new float[1]{float(scale.x())}, new float[1]{float(scale.y())});
    emit extraScaleChanged();
    update();
}

bool RezuvEvarItem::isRunning() const
{
    const PlaybackController::State state = controller->state();
    return state == PlaybackController::Running || state == PlaybackController::Paused;
}

void RezuvEvarItem::setRunning(bool running)
{
    wantRunning = running;
    if (running && !isRunning() && parser.isInitOk())
        play();
    else if (!running)
        stop();
}

bool RezuvEvarItem::isPaused() const
{
    return controller->isPaused();
}

void RezuvEvarItem::setPaused(bool paused)
{
    controller->setPaused(paused);
}

int RezuvEvarItem::speed() const
{
    return controller->speed();
}

void RezuvEvarItem::setSpeed(int percent)
{
    controller->setSpeed(percent);
}

int RezuvEvarItem::currentFrame() const
{
    return controller->currentFrame();
}

int RezuvEvarItem::frameRate() const
{
    return parser.isInitOk() ? parser.getFrameRate() : 0;
}

int RezuvEvarItem::frameCount() const
{
    const Anim* anim = playList.isEmpty() ? nullptr
                                          : findAnim(parser.getAnims(), playList.front().toStdString());
    return anim ? int(anim->frameMaxNum) : 0;
}

RezuvEvarItem::Status RezuvEvarItem::status() const
{
    return Status(controller->status());
}

QString RezuvEvarItem::errorString() const
{
    return controller->errorString();
}

bool RezuvEvarItem::play()
{
    if (!parser.isInitOk())
        return false;
    const int end = lastFrame == -1 ? int(parser.getMaxFrameIndex()) : lastFrame;
    if (restFrame != -1)
        parser.setStopIndex(restFrame);
    controller->play(toNames(playList), loopTimes, firstFrame, end, mirror);
    return true;
}

void RezuvEvarItem::stop()
{
    controller->stop();
}

bool RezuvEvarItem::jumpToFrame(int frame)
{
    return controller->jumpToFrame(frame);
}

QString RezuvEvarItem::imageFileName(int frame) const
{
    return parser.getImageFileName(frame);
}

void RezuvEvarItem::scheduleLoad()
{
    if (!complete || loadPending)
        return;
    loadPending = true;
    // The properties of one binding pass arrive one by one: load once, after the last.
    QTimer::singleShot(0, this, [this]() {
        if (loadPending)
            load();
    });
}

void RezuvEvarItem::reload()
{
    load();
}

void RezuvEvarItem::load()
{
    loadPending = false;
    const quint64 generation = ++loadGeneration;
    const std::vector<std::string> names = toNames(documentNames);
    const std::string packageDir = dir.toStdString();
    const float scale = float(packageScale);
    const bool mirrored = mirror;
    const bool viaUrl = !zipUrl.isEmpty() && !names.empty();
    if (controller->reload(names, packageDir, scale, mirrored, !viaUrl)) {
        if (wantRunning)
            play();
        return;
    }
    if (!viaUrl)
        return;
    downloader.setPackageDir(packageDir);
    downloader.setTempDir(packageTempDir(packageDir));
    const quint64 mark = errorReportMark(); // what the local load reported is not the answer
    controller->startLoading();
    // The item outlives its downloader, and a destroyed downloader is never called back.
    auto install = [this, generation, names, packageDir, scale, mirrored, mark](bool outcome) {
        if (generation != loadGeneration)
            return; // a later load took over
        if (controller->finishLoading(outcome, mark, names, packageDir, scale, mirrored) && wantRunning)
            play();
    };
    downloader.requestPackage(zipUrl.toString().toStdString(), names.front(), install);
}

void RezuvEvarItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    complete = true;
    if (!dir.isEmpty() && !documentNames.isEmpty())
        load();
}

void RezuvEvarItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watchWindow(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        updateExposed();
}

void RezuvEvarItem::watchWindow(QQuickWindow* window)
{
    if (watchedWindow)
        disconnect(watchedWindow, nullptr, this, nullptr);
    watchedWindow = window;
    if (window)
        connect(window, &QWindow::visibilityChanged, this, &RezuvEvarItem::updateExposed);
}

void RezuvEvarItem::updateExposed()
{
    const QQuickWindow* w = watchedWindow;
    const bool seen = isVisible() && w && w->isVisible() && w->visibility() != QWindow::Minimized;
    controller->setExposed(seen);
}

void RezuvEvarItem::paint(QPainter* painter)
{
    // The drawing centres the artwork in the painter's viewport, which a widget's painter has in
    // device-independent pixels; the item's texture may be in device pixels (HiDPI), so the
    // viewport is put at the item's size, the window with it: no change of the mapping.
    const QRect logical(0, 0, qRound(width()), qRound(height()));
    const auto openPainter = [painter, logical]() -> QPainter* {
        if (painter->viewport() != logical) {
            painter->setWindow(logical);
            painter->setViewport(logical);
        }
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        return painter;
    };
    controller->paint(openPainter); // a handler that deleted the item was told to use deleteLater()
}

void registerRezuvEvarQmlType()
{
    qmlRegisterType<RezuvEvarItem>("Marlu.RezuvEvar", 1, 0, "RezuvEvar");
}

} // namespace marlu
