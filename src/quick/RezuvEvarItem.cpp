// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarItem.h>

#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvarDownloader.h>

#include "document/Anim.h"
#include "player/PlaybackController.h"

#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtQml>

namespace marlu {

namespace {

constexpr char kQmlModuleUri[] = "Marlu.RezuvEvar"; // the qmldir's module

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

// Everything of the item; it never reaches an installed header, so it may grow in any release.
class RezuvEvarItemPrivate
{
public:
    explicit RezuvEvarItemPrivate(RezuvEvarItem* item);

    void scheduleLoad();
    void load();
    void updateExposed();
    void watchWindow(QQuickWindow* window);

    RezuvEvarItem* const q;
    QTimer frameTimer; // each timeout repaints the item
    FlashDataParser parser;
    RezuvEvarDownloader downloader;
    qint64 lastPaintMs = 0;    // at the previous paint; 0: the clock is not running
    qint64 currentPaintMs = 0; // at the paint under way
    // A child of the item, so that tests find it; destroyed first: it stops the timer.
    std::unique_ptr<PlaybackController> controller;
    QPointer<QQuickWindow> watchedWindow;
    QString dir;
    QStringList documentNames;
    QUrl zipUrl;
    QStringList playList;
    int loopTimes = 1;
    int firstFrame = 0;
    int lastFrame = -1;
    int restFrame = -1;
    bool mirror = false;
    qreal packageScale = 1.0;
    QPointF extra{1.0, 1.0};
    bool wantRunning = false; // running was set true: play once loaded
    bool loadPending = false;
    bool complete = false;
    bool wasRunning = false;
    quint64 loadGeneration = 0; // tells a download's answer for an older load from the current one
    qreal downloadShare = 0;    // the progress property
    void setProgress(qreal share);
};

void RezuvEvarItemPrivate::setProgress(qreal share)
{
    if (share == downloadShare)
        return;
    downloadShare = share;
    emit q->progressChanged();
}

RezuvEvarItemPrivate::RezuvEvarItemPrivate(RezuvEvarItem* item)
    : q(item)
    , controller(new PlaybackController(parser, frameTimer, lastPaintMs, currentPaintMs, item))
{
}

RezuvEvarItem::RezuvEvarItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , d(new RezuvEvarItemPrivate(this))
{
    setAntialiasing(true);
    PlaybackController* c = d->controller.get();
    c->connectFrontEnd(
        this, [this]() { update(); }, &RezuvEvarItem::currentFrameChanged, &RezuvEvarItem::pausedChanged,
        &RezuvEvarItem::speedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvarItem::loadedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvarItem::frameCountChanged);
    connect(c, &PlaybackController::statusChanged, this, &RezuvEvarItem::statusChanged);
    connect(c, &PlaybackController::downloadProgress, this, [this](qint64 received, qint64 total) {
        d->setProgress(total < 0 ? -1.0 : total == 0 ? 1.0 : qreal(received) / qreal(total));
    });
    connect(c, &PlaybackController::stateChanged, this, [this]() {
        if (isRunning() != d->wasRunning) {
            d->wasRunning = isRunning();
            emit runningChanged();
        }
    });
    // A parent given here put the item into its window before this class was constructed.
    d->watchWindow(window());
    d->updateExposed();
}

RezuvEvarItem::~RezuvEvarItem()
{
    d->controller.reset(); // stops the timer before the player goes
}

QString RezuvEvarItem::packageDir() const
{
    if (!PlaybackController::onThread(this, "packageDir"))
        return QString();
    return d->dir;
}

QStringList RezuvEvarItem::documents() const
{
    if (!PlaybackController::onThread(this, "documents"))
        return QStringList();
    return d->documentNames;
}

QUrl RezuvEvarItem::url() const
{
    if (!PlaybackController::onThread(this, "url"))
        return QUrl();
    return d->zipUrl;
}

QStringList RezuvEvarItem::animations() const
{
    if (!PlaybackController::onThread(this, "animations"))
        return QStringList();
    return d->playList;
}

int RezuvEvarItem::loops() const
{
    if (!PlaybackController::onThread(this, "loops"))
        return 0;
    return d->loopTimes;
}

int RezuvEvarItem::startFrame() const
{
    if (!PlaybackController::onThread(this, "startFrame"))
        return 0;
    return d->firstFrame;
}

int RezuvEvarItem::endFrame() const
{
    if (!PlaybackController::onThread(this, "endFrame"))
        return -1;
    return d->lastFrame;
}

int RezuvEvarItem::stopFrame() const
{
    if (!PlaybackController::onThread(this, "stopFrame"))
        return -1;
    return d->restFrame;
}

bool RezuvEvarItem::isMirrored() const
{
    if (!PlaybackController::onThread(this, "mirrored"))
        return false;
    return d->mirror;
}

qreal RezuvEvarItem::loadScale() const
{
    if (!PlaybackController::onThread(this, "loadScale"))
        return 0;
    return d->packageScale;
}

QPointF RezuvEvarItem::extraScale() const
{
    if (!PlaybackController::onThread(this, "extraScale"))
        return QPointF();
    return d->extra;
}

void RezuvEvarItem::setPackageDir(const QString& packageDir)
{
    if (!PlaybackController::onThread(this, "setPackageDir"))
        return;
    if (packageDir == d->dir)
        return;
    d->dir = packageDir;
    emit packageDirChanged();
    d->scheduleLoad();
}

void RezuvEvarItem::setDocuments(const QStringList& names)
{
    if (!PlaybackController::onThread(this, "setDocuments"))
        return;
    if (names == d->documentNames)
        return;
    d->documentNames = names;
    emit documentsChanged();
    d->scheduleLoad();
}

void RezuvEvarItem::setUrl(const QUrl& url)
{
    if (!PlaybackController::onThread(this, "setUrl"))
        return;
    if (url == d->zipUrl)
        return;
    d->zipUrl = url;
    emit urlChanged();
    d->scheduleLoad();
}

void RezuvEvarItem::setAnimations(const QStringList& names)
{
    if (!PlaybackController::onThread(this, "setAnimations"))
        return;
    if (names == d->playList)
        return;
    d->playList = names;
    emit animationsChanged();
    emit frameCountChanged();
    if (d->wantRunning && d->parser.isInitOk())
        play();
}

void RezuvEvarItem::setLoops(int loops)
{
    if (!PlaybackController::onThread(this, "setLoops"))
        return;
    if (loops == d->loopTimes)
        return;
    d->loopTimes = loops;
    emit loopsChanged();
}

void RezuvEvarItem::setStartFrame(int frame)
{
    if (!PlaybackController::onThread(this, "setStartFrame"))
        return;
    if (frame == d->firstFrame)
        return;
    d->firstFrame = frame;
    emit startFrameChanged();
}

void RezuvEvarItem::setEndFrame(int frame)
{
    if (!PlaybackController::onThread(this, "setEndFrame"))
        return;
    if (frame == d->lastFrame)
        return;
    d->lastFrame = frame;
    emit endFrameChanged();
}

void RezuvEvarItem::setStopFrame(int frame)
{
    if (!PlaybackController::onThread(this, "setStopFrame"))
        return;
    if (frame == d->restFrame)
        return;
    d->restFrame = frame;
    d->parser.setStopIndex(frame);
    emit stopFrameChanged();
}

void RezuvEvarItem::setMirrored(bool mirrored)
{
    if (!PlaybackController::onThread(this, "setMirrored"))
        return;
    if (mirrored == d->mirror)
        return;
    d->mirror = mirrored;
    emit mirroredChanged();
}

void RezuvEvarItem::setLoadScale(qreal scale)
{
    if (!PlaybackController::onThread(this, "setLoadScale"))
        return;
    if (scale == d->packageScale)
        return;
    d->packageScale = scale;
    emit loadScaleChanged();
    d->scheduleLoad();
}

void RezuvEvarItem::setExtraScale(const QPointF& scale)
{
    if (!PlaybackController::onThread(this, "setExtraScale"))
        return;
    if (scale == d->extra)
        return;
    d->extra = scale;
    d->parser.setExtraScale(new float[1]{float(scale.x())}, new float[1]{float(scale.y())});
    emit extraScaleChanged();
    update();
}

bool RezuvEvarItem::isRunning() const
{
    if (!PlaybackController::onThread(this, "running"))
        return false;
    const PlaybackController::State state = d->controller->state();
    return state == PlaybackController::Running || state == PlaybackController::Paused;
}

void RezuvEvarItem::setRunning(bool running)
{
    if (!PlaybackController::onThread(this, "setRunning"))
        return;
    d->wantRunning = running;
    if (running && !isRunning() && d->parser.isInitOk())
        play();
    else if (!running)
        stop();
}

bool RezuvEvarItem::isPaused() const
{
    if (!PlaybackController::onThread(this, "paused"))
        return false;
    return d->controller->isPaused();
}

void RezuvEvarItem::setPaused(bool paused)
{
    if (!PlaybackController::onThread(this, "setPaused"))
        return;
    d->controller->setPaused(paused);
}

int RezuvEvarItem::speed() const
{
    if (!PlaybackController::onThread(this, "speed"))
        return 0;
    return d->controller->speed();
}

void RezuvEvarItem::setSpeed(int percent)
{
    if (!PlaybackController::onThread(this, "setSpeed"))
        return;
    d->controller->setSpeed(percent);
}

int RezuvEvarItem::currentFrame() const
{
    if (!PlaybackController::onThread(this, "currentFrame"))
        return -1;
    return d->controller->currentFrame();
}

int RezuvEvarItem::frameRate() const
{
    if (!PlaybackController::onThread(this, "frameRate"))
        return 0;
    return d->parser.isInitOk() ? d->parser.getFrameRate() : 0;
}

int RezuvEvarItem::frameCount() const
{
    if (!PlaybackController::onThread(this, "frameCount"))
        return 0;
    const Anim* anim = d->playList.isEmpty()
                           ? nullptr
                           : findAnim(d->parser.getAnims(), d->playList.front().toStdString());
    return anim ? int(anim->frameMaxNum) : 0;
}

RezuvEvarItem::Status RezuvEvarItem::status() const
{
    if (!PlaybackController::onThread(this, "status"))
        return Null;
    return Status(d->controller->status());
}

QString RezuvEvarItem::errorString() const
{
    if (!PlaybackController::onThread(this, "errorString"))
        return QString();
    return d->controller->errorString();
}

bool RezuvEvarItem::play()
{
    if (!PlaybackController::onThread(this, "play"))
        return false;
    if (!d->parser.isInitOk())
        return false;
    const int end = d->lastFrame == -1 ? int(d->parser.getMaxFrameIndex()) : d->lastFrame;
    if (d->restFrame != -1)
        d->parser.setStopIndex(d->restFrame);
    d->controller->play(toNames(d->playList), d->loopTimes, d->firstFrame, end, d->mirror);
    return true;
}

void RezuvEvarItem::stop()
{
    if (!PlaybackController::onThread(this, "stop"))
        return;
    d->controller->stop();
}

bool RezuvEvarItem::jumpToFrame(int frame)
{
    if (!PlaybackController::onThread(this, "jumpToFrame"))
        return false;
    return d->controller->jumpToFrame(frame);
}

QString RezuvEvarItem::imageFileName(int frame) const
{
    if (!PlaybackController::onThread(this, "imageFileName"))
        return QString();
    return d->parser.getImageFileName(frame);
}

void RezuvEvarItemPrivate::scheduleLoad()
{
    if (!complete || loadPending)
        return;
    loadPending = true;
    // The properties of one binding pass arrive one by one: load once, after the last.
    QTimer::singleShot(0, q, [this]() {
        if (loadPending)
            load();
    });
}

void RezuvEvarItem::reload()
{
    if (!PlaybackController::onThread(this, "reload"))
        return;
    d->load();
}

void RezuvEvarItemPrivate::load()
{
    loadPending = false;
    const quint64 generation = ++loadGeneration;
    const std::vector<std::string> names = toNames(documentNames);
    const std::string packageDir = dir.toStdString();
    const float scale = float(packageScale);
    const bool mirrored = mirror;
    const bool viaUrl = !zipUrl.isEmpty() && !names.empty();
    // A slot may delete the item from any signal of the load: nothing of it is touched then.
    const QPointer<RezuvEvarItem> alive(q);
    setProgress(0);
    if (!alive)
        return;
    if (!viaUrl) {
        const bool loaded = controller->reload(names, packageDir, scale, mirrored);
        if (alive && loaded && wantRunning)
            q->play();
        return;
    }
    // Called only while the item lives: its downloader goes with it and is never called back then.
    auto loaded = [this, generation, alive](bool ok) {
        if (alive && ok && generation == loadGeneration && wantRunning)
            q->play(); // a later load took over otherwise
    };
    controller->reloadOrFetch(downloader, names, packageDir, zipUrl.toString().toStdString(), scale, mirrored,
                              loaded);
}

qreal RezuvEvarItem::progress() const
{
    if (!PlaybackController::onThread(this, "progress"))
        return 0;
    return d->downloadShare;
}

void RezuvEvarItem::abortDownload()
{
    if (PlaybackController::onThread(this, "abortDownload"))
        d->controller->abortDownload(d->downloader);
}

void RezuvEvarItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    d->complete = true;
    if (!d->dir.isEmpty() && !d->documentNames.isEmpty())
        d->load();
}

void RezuvEvarItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        d->watchWindow(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        d->updateExposed();
}

void RezuvEvarItemPrivate::watchWindow(QQuickWindow* window)
{
    if (watchedWindow)
        QObject::disconnect(watchedWindow, nullptr, q, nullptr);
    watchedWindow = window;
    if (window)
        QObject::connect(window, &QWindow::visibilityChanged, q, [this]() { updateExposed(); });
}

void RezuvEvarItemPrivate::updateExposed()
{
    const QQuickWindow* w = watchedWindow;
    const bool seen = q->isVisible() && w && w->isVisible() && w->visibility() != QWindow::Minimized;
    controller->setExposed(seen);
}

void RezuvEvarItem::paint(QPainter* painter)
{
    // The drawing centres the artwork in the painter's viewport, which a widget's painter has in
    // device-independent pixels; the item's texture may be in device pixels (HiDPI), so the
    // viewport is put at the item's size, the window with it: no change of the mapping.
    const QRect logical(0, 0, qRound(width()), qRound(height()));
    if (painter->viewport() != logical) {
        painter->setWindow(logical);
        painter->setViewport(logical);
    }
    PlaybackController::preparePainter(painter);
    // A handler that deleted the item was told to use deleteLater().
    if (d->controller->advance())
        d->controller->draw(painter);
}

namespace {

void registerModuleTypes()
{
    qmlRegisterType<RezuvEvarItem>(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR, REZUVEVAR_VERSION_MINOR,
                                   "RezuvEvar");
    qmlRegisterModule(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR, REZUVEVAR_VERSION_MINOR);
}

} // namespace

void registerRezuvEvarQmlType()
{
    // Registered as a module whose types the engine registers when it imports it, not as types
    // at once: that is what lets the engine take the module from the host even when the QML
    // plugin is installed too, instead of refusing the plugin's namespace as already used.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static const QQmlModuleRegistration registration(kQmlModuleUri, registerModuleTypes);
#else
    static const QQmlModuleRegistration registration(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR,
                                                     registerModuleTypes);
#endif
}

} // namespace marlu
