// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarItem.h>

#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvarDownloader.h>

#include "document/Anim.h"
#include "document/PackageLayout.h"
#include "player/PlaybackController.h"
#include "quick/FrameNodeItem.h"
#include "quick/FrameRecorder.h"
#include "quick/PackageSource.h"
#include "render/TextureVariants.h"
#include "render/vFlashThread.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <QtQml/qqmlmoduleregistration.h>
#include <QtQml>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <algorithm>

namespace marlu {

namespace {

constexpr char kQmlModuleUri[] = "Marlu.RezuvEvar"; // the qmldir's module

static_assert(int(RezuvEvarItem::Forward) == int(PlaybackController::Forward)
                  && int(RezuvEvarItem::Backward) == int(PlaybackController::Backward)
                  && int(RezuvEvarItem::Restart) == int(PlaybackController::Restart)
                  && int(RezuvEvarItem::PingPong) == int(PlaybackController::PingPong),
              "the item's directions and loop modes are the controller's");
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

// The rectangle item covers when its texture is of size (document units times unit), about
// the view's centre with y down: the transform of the canvas's drawing, less the viewport.
QRectF itemRectangle(const FrameItem& item, const QSizeF& size, float unit)
{
    QTransform skew;
    if (item.skewX == item.skewY) {
        skew.rotate(item.skewX);
    } else {
        const qreal ax = qDegreesToRadians(qreal(item.skewX));
        const qreal ay = qDegreesToRadians(qreal(item.skewY));
        skew.setMatrix(std::cos(ay), std::sin(ay), 0, -std::sin(ax), std::cos(ax), 0, 0, 0, 1);
    }
    QTransform placed = QTransform::fromTranslate(-size.width() * 0.5, -size.height() * 0.5)
                        * QTransform::fromScale(item.scaleX, item.scaleY) * skew
                        * QTransform::fromTranslate(item.x * unit, -item.y * unit);
    return placed.mapRect(QRectF(QPointF(0, 0), size));
}

} // namespace

// Everything of the item; it never reaches an installed header, so it may grow in any release.
class RezuvEvarItemPrivate
{
public:
    explicit RezuvEvarItemPrivate(RezuvEvarItem* item);

    void scheduleLoad();
    void load();
    // The load of `documents` from `folder`, or from the package at archiveUrl when that is
    // set, for load() number generation, once its source is where it can be read.
    void loadFrom(const QStringList& documents, const QString& folder, const QUrl& archiveUrl,
                  quint64 generation);
    void updateExposed();
    void watchWindow(QQuickWindow* window);
    // GUI thread, before the window is synchronised: one playback step, recorded.
    RecordedFrame prepareFrame();
    // The frames the item plays by default: the longest of its animations, else the documents'.
    int ownLength() const;
    // The end of the cycle play() plays, exclusive.
    int cycleEnd() const;
    // The bounding box of the played animations, about the centre, y down; from the records'
    // texture rectangles as drawn, once per load and play list.
    void updateBounds();
    // The frame of the first record marked `mark` in the played animations; -1 when none is.
    int markFrame(const QString& mark) const;
    bool gotoFrame(int frame, bool andPlay);

    RezuvEvarItem* const q;
    FrameNodeItem* content = nullptr; // the item's child that draws the frame
    // Held by each step too: a handler that destroyed the item must not take it mid-recording.
    std::shared_ptr<FrameRecorder> recorder = std::make_shared<FrameRecorder>();
    RecordedFrame shown; // the frame prepared last, for paint()
    QTimer frameTimer;   // each timeout asks for a frame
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
    QUrl sourceUrl;
    RezuvEvarItem::FillMode fill = RezuvEvarItem::Pad;
    QRectF bounds; // of the played animations, about the centre
    // The package the last load loaded, from source or from packageDir and documents.
    QString loadedDir;
    QStringList loadedDocuments;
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
    qint64 hostPosition = -1;   // the position property; -1: the wall clock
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
    // The item draws through the nodes of its content child: the painted item's own texture,
    // of the item's size, never exists.
    setFlag(ItemHasContents, false);
    d->content = new FrameNodeItem(this);
    d->content->setPrepare([this]() { return d->prepareFrame(); });
    const auto fit = [this]() { d->content->setSize(size()); };
    connect(this, &QQuickItem::widthChanged, this, fit);
    connect(this, &QQuickItem::heightChanged, this, fit);
    PlaybackController* c = d->controller.get();
    c->connectFrontEnd(
        this, [this]() { d->content->requestFrame(); }, &RezuvEvarItem::currentFrameChanged,
        &RezuvEvarItem::pausedChanged, &RezuvEvarItem::speedChanged);
    connect(c, &PlaybackController::animationsChanged, this, &RezuvEvarItem::loadedChanged);
    connect(c, &PlaybackController::animationsChanged, this, [this]() {
        d->updateBounds();
        emit frameCountChanged();
    });
    connect(c, &PlaybackController::statusChanged, this, &RezuvEvarItem::statusChanged);
    connect(c, &PlaybackController::missingTexturesChanged, this, [this]() {
        emit missingTexturesChanged();
        emit statusChanged(); // errorString names them
    });
    connect(c, &PlaybackController::directionChanged, this, &RezuvEvarItem::directionChanged);
    connect(c, &PlaybackController::loopModeChanged, this, &RezuvEvarItem::loopModeChanged);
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
    d->updateBounds();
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
    if (!d->parser.isInitOk())
        return 0;
    return std::max(0, d->cycleEnd() - d->firstFrame);
}

int RezuvEvarItemPrivate::ownLength() const
{
    unsigned int longest = 0;
    for (const QString& name : playList) {
        if (const Anim* anim = findAnim(parser.getAnims(), name.toStdString()))
            longest = std::max(longest, anim->frameMaxNum);
    }
    return int(longest > 0 ? longest : parser.getMaxFrameIndex());
}

int RezuvEvarItemPrivate::cycleEnd() const
{
    return lastFrame == -1 ? ownLength() : lastFrame;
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

QStringList RezuvEvarItem::missingTextures() const
{
    if (!PlaybackController::onThread(this, "missingTextures") || !d->parser.isInitOk())
        return QStringList();
    return d->parser.getTextureThread()->missingTextures();
}

bool RezuvEvarItem::play()
{
    if (!PlaybackController::onThread(this, "play"))
        return false;
    if (!d->parser.isInitOk())
        return false;
    const int end = d->cycleEnd();
    // The animations' own length is the widget's own-length play: every frame once a loop,
    // resting where the last loop ends (the last frame, forward), which shows once.
    if (d->lastFrame == -1) {
        d->parser.setStopIndex(d->restFrame);
        return d->controller->playOwnLength(toNames(d->playList), d->loopTimes, d->mirror, d->firstFrame,
                                            std::max(d->firstFrame, end - 1));
    }
    // By default the playback rests on the last frame it drew, not on the blank one past it.
    d->parser.setStopIndex(d->restFrame != -1 ? d->restFrame : std::max(d->firstFrame, end - 1));
    return d->controller->play(toNames(d->playList), d->loopTimes, d->firstFrame, end, d->mirror);
}

void RezuvEvarItem::stop()
{
    if (!PlaybackController::onThread(this, "stop"))
        return;
    d->controller->stop();
}

void RezuvEvarItem::start()
{
    if (!PlaybackController::onThread(this, "start"))
        return;
    d->wantRunning = true;
    play();
}

void RezuvEvarItem::pause()
{
    if (!PlaybackController::onThread(this, "pause"))
        return;
    d->controller->setPaused(true);
}

void RezuvEvarItem::resume()
{
    if (!PlaybackController::onThread(this, "resume"))
        return;
    d->controller->setPaused(false);
}

void RezuvEvarItem::togglePause()
{
    if (!PlaybackController::onThread(this, "togglePause"))
        return;
    d->controller->setPaused(!d->controller->isPaused());
}

bool RezuvEvarItemPrivate::gotoFrame(int frame, bool andPlay)
{
    if (!parser.isInitOk())
        return false;
    const PlaybackController::State state = controller->state();
    if ((state != PlaybackController::Running && state != PlaybackController::Paused) && !q->play())
        return false;
    if (!controller->jumpToFrame(frame))
        return false;
    controller->setPaused(!andPlay);
    return true;
}

int RezuvEvarItemPrivate::markFrame(const QString& mark) const
{
    const std::string wanted = mark.toStdString();
    int found = -1;
    for (const QString& name : playList) {
        const Anim* anim = findAnim(parser.getAnims(), name.toStdString());
        if (!anim || !anim->frameItems)
            continue;
        for (const auto& entry : *anim->frameItems) {
            const int frame = std::atoi(entry.first.c_str());
            if (!entry.second || (found != -1 && frame >= found))
                continue;
            for (const FrameItem* item : *entry.second) {
                if (item && item->mark == wanted) {
                    found = frame;
                    break;
                }
            }
        }
    }
    return found;
}

bool RezuvEvarItem::gotoAndPlay(int frame)
{
    if (!PlaybackController::onThread(this, "gotoAndPlay"))
        return false;
    return d->gotoFrame(frame, true);
}

bool RezuvEvarItem::gotoAndPlay(const QString& mark)
{
    if (!PlaybackController::onThread(this, "gotoAndPlay"))
        return false;
    const int frame = d->markFrame(mark);
    return frame != -1 && d->gotoFrame(frame, true);
}

bool RezuvEvarItem::gotoAndStop(int frame)
{
    if (!PlaybackController::onThread(this, "gotoAndStop"))
        return false;
    return d->gotoFrame(frame, false);
}

bool RezuvEvarItem::gotoAndStop(const QString& mark)
{
    if (!PlaybackController::onThread(this, "gotoAndStop"))
        return false;
    const int frame = d->markFrame(mark);
    return frame != -1 && d->gotoFrame(frame, false);
}

QUrl RezuvEvarItem::source() const
{
    if (!PlaybackController::onThread(this, "source"))
        return QUrl();
    return d->sourceUrl;
}

void RezuvEvarItem::setSource(const QUrl& source)
{
    if (!PlaybackController::onThread(this, "setSource"))
        return;
    if (source == d->sourceUrl)
        return;
    d->sourceUrl = source;
    emit sourceChanged();
    d->scheduleLoad();
}

RezuvEvarItem::FillMode RezuvEvarItem::fillMode() const
{
    if (!PlaybackController::onThread(this, "fillMode"))
        return Pad;
    return d->fill;
}

void RezuvEvarItem::setFillMode(FillMode mode)
{
    if (!PlaybackController::onThread(this, "setFillMode"))
        return;
    if (mode == d->fill)
        return;
    d->fill = mode;
    emit fillModeChanged();
    d->content->requestFrame();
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
    if (sourceUrl.isEmpty()) {
        loadFrom(documentNames, dir, zipUrl, generation);
        return;
    }
    // Relative to the QML file that set it, as Image.source is; a :/ path is Qt's own name of
    // a resource and never relative.
    QUrl resolved = sourceUrl;
    QQmlContext* context = qmlContext(q);
    if (context && resolved.isRelative() && !resolved.path().startsWith(QLatin1String(":/")))
        resolved = context->resolvedUrl(resolved);
    PackageSource source = PackageSource::resolve(resolved, dir);
    if (source.kind == PackageSource::Invalid) {
        controller->reload({}, std::string(), float(packageScale), mirror);
        controller->setError(source.errorString);
        return;
    }
    if (source.kind != PackageSource::Archive) {
        loadFrom(QStringList{source.document}, source.packageDir, source.remote, generation);
        return;
    }
    // Unpacked off the GUI thread, as a download is installed: the item shows nothing and
    // stays Loading meanwhile.
    const QPointer<RezuvEvarItem> alive(q);
    setProgress(0);
    if (!alive)
        return;
    loadedDir.clear();
    loadedDocuments.clear();
    controller->reload({}, std::string(), float(packageScale), mirror, false);
    if (alive)
        controller->startLoading();
    if (!alive || generation != loadGeneration)
        return; // a slot of the status took over or deleted the item
    PackageSource::unpackInBackground(std::move(source),
                                      [this, alive, generation](const PackageSource& unpacked, bool ok) {
                                          if (!alive || generation != loadGeneration)
                                              return; // a later load took over
                                          if (!ok) {
                                              controller->setError(unpacked.errorString);
                                              return;
                                          }
                                          loadFrom(QStringList{unpacked.document}, unpacked.packageDir,
                                                   QUrl(), generation);
                                      });
}

void RezuvEvarItemPrivate::loadFrom(const QStringList& documents, const QString& folder,
                                    const QUrl& archiveUrl, quint64 generation)
{
    loadedDir = folder;
    loadedDocuments = documents;
    const std::vector<std::string> names = toNames(documents);
    const std::string packageDir = folder.toStdString();
    const float scale = float(packageScale);
    const bool mirrored = mirror;
    const bool viaUrl = !archiveUrl.isEmpty() && !names.empty();
    // A slot may delete the item from any signal of the load: nothing of it is touched then.
    const QPointer<RezuvEvarItem> alive(q);
    setProgress(0);
    if (!alive)
        return;
    if (!viaUrl) {
        const bool loaded = controller->reload(names, packageDir, scale, mirrored);
        if (alive && loaded)
            updateBounds(); // the scale may be new though the documents are not
        if (alive && loaded && wantRunning)
            q->play();
        return;
    }
    // Called only while the item lives: its downloader goes with it and is never called back then.
    auto loaded = [this, generation, alive](bool ok) {
        if (alive && ok && generation == loadGeneration)
            updateBounds();
        if (alive && ok && generation == loadGeneration && wantRunning)
            q->play(); // a later load took over otherwise
    };
    controller->reloadOrFetch(downloader, names, packageDir, archiveUrl.toString().toStdString(), scale,
                              mirrored, loaded);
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
    if (!d->sourceUrl.isEmpty() || (!d->dir.isEmpty() && !d->documentNames.isEmpty()))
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

RecordedFrame RezuvEvarItemPrivate::prepareFrame()
{
    const std::shared_ptr<FrameRecorder> device = recorder;
    const QQuickWindow* shownIn = q->window();
    const QSize logical(qCeil(q->width()), qCeil(q->height()));
    device->reset(logical, shownIn ? shownIn->effectiveDevicePixelRatio() : 1.0);
    // A handler that deleted the item was told to use deleteLater(); one that did anyway has
    // left nothing of d to touch.
    if (!controller->advance())
        return RecordedFrame();
    if (controller->hasFrameToDraw()) {
        // The widget's own drawing, recorded: the same transforms, tints and texture variants.
        QPainter painter(device.get());
        painter.setWindow(QRect(QPoint(), logical));
        painter.setViewport(QRect(QPoint(), logical));
        PlaybackController::preparePainter(&painter);
        controller->draw(&painter);
    }
    RecordedFrame frame = device->take();
    if (fill == RezuvEvarItem::PreserveAspectFit && bounds.width() > 0 && bounds.height() > 0) {
        // The bounding box, centred at the item's centre by the drawing, fitted into the item.
        const QPointF centre(q->width() * 0.5, q->height() * 0.5);
        const qreal s = std::min(q->width() / bounds.width(), q->height() / bounds.height());
        const QPointF boxCentre = centre + bounds.center();
        const QTransform fit = QTransform::fromTranslate(-boxCentre.x(), -boxCentre.y())
                               * QTransform::fromScale(s, s)
                               * QTransform::fromTranslate(centre.x(), centre.y());
        for (FrameRecord& record : frame)
            record.transform *= fit;
    }
    shown = frame;
    return frame;
}

void RezuvEvarItemPrivate::updateBounds()
{
    QRectF box;
    if (parser.isInitOk()) {
        const float unit = float(packageScale);
        std::unordered_map<std::string, QSizeF> sizes; // of the 1x textures, read from their headers
        const auto textureSize = [this, &sizes](const std::string& name) {
            auto it = sizes.find(name);
            if (it != sizes.end())
                return it->second;
            QSizeF found;
            for (const QString& document : loadedDocuments) {
                const QString path = QString::fromStdString(
                    documentTextureFolder(loadedDir.toStdString(), document.toStdString()) + "/" + name);
                QImageReader reader(path);
                if (reader.size().isValid()) {
                    found = reader.size();
                    break;
                }
                QImageReader twice(textureVariantPath(path, 2));
                if (twice.size().isValid()) {
                    found = QSizeF(twice.size()) / 2.0;
                    break;
                }
            }
            sizes.emplace(name, found);
            return found;
        };
        const QStringList names = playList;
        for (const QString& name : names) {
            const Anim* anim = findAnim(parser.getAnims(), name.toStdString());
            if (!anim || !anim->frameItems)
                continue;
            for (const auto& entry : *anim->frameItems) {
                if (!entry.second)
                    continue;
                for (const FrameItem* item : *entry.second) {
                    if (!item)
                        continue;
                    const QSizeF texture = textureSize(item->texName);
                    if (texture.isEmpty())
                        continue;
                    box |= itemRectangle(*item, texture * unit, unit);
                }
            }
        }
    }
    if (box == bounds)
        return;
    bounds = box;
    q->setImplicitWidth(box.width());
    q->setImplicitHeight(box.height());
}

void RezuvEvarItem::paint(QPainter* painter)
{
    // The frame prepared last, as the scene graph shows it; the playback does not step.
    for (const FrameRecord& record : d->shown) {
        painter->save();
        painter->setTransform(record.transform, true);
        painter->setOpacity(record.opacity);
        painter->drawImage(record.target, record.image);
        painter->restore();
    }
}

RezuvEvarItem::Direction RezuvEvarItem::direction() const
{
    return Direction(d->controller->direction());
}

void RezuvEvarItem::setDirection(Direction direction)
{
    if (!PlaybackController::onThread(this, "setDirection"))
        return;
    d->controller->setDirection(PlaybackController::Direction(direction));
}

RezuvEvarItem::LoopMode RezuvEvarItem::loopMode() const
{
    return LoopMode(d->controller->loopMode());
}

void RezuvEvarItem::setLoopMode(LoopMode mode)
{
    if (!PlaybackController::onThread(this, "setLoopMode"))
        return;
    d->controller->setLoopMode(PlaybackController::LoopMode(mode));
}

qint64 RezuvEvarItem::playbackPosition() const
{
    return d->hostPosition;
}

void RezuvEvarItem::setPlaybackPosition(qint64 ms)
{
    if (!PlaybackController::onThread(this, "setPlaybackPosition"))
        return;
    ms = std::max<qint64>(ms, -1);
    if (ms == d->hostPosition)
        return;
    const bool following = d->hostPosition >= 0;
    d->hostPosition = ms;
    if (ms < 0)
        d->controller->setTimeSource({});
    else if (!following)
        d->controller->setTimeSource([p = d.get()] { return p->hostPosition; });
    update(); // the frame of the new time shows at once
    emit positionChanged();
}

QVariantList RezuvEvarItem::marks(const QString& animation) const
{
    QVariantList out;
    if (!PlaybackController::onThread(this, "marks"))
        return out;
    for (const PlaybackController::Mark& mark : d->controller->marks(animation.toStdString()))
        out.append(QVariantMap{{QStringLiteral("name"), mark.first}, {QStringLiteral("frame"), mark.second}});
    return out;
}

bool RezuvEvarItem::playSegment(const QString& animation, const QString& fromMark, const QString& toMark,
                                int loops)
{
    if (!PlaybackController::onThread(this, "playSegment") || !d->parser.isInitOk()
        || !d->controller->playSegment(animation.toStdString(), fromMark, toMark, loops))
        return false;
    if (d->playList != QStringList{animation}) {
        d->playList = QStringList{animation}; // what plays, as the animations property says
        emit animationsChanged();
        emit frameCountChanged();
    }
    return true;
}

namespace {

void registerModuleTypes()
{
    // The type since 1.0, where imports of the first release find it; the module up to this release.
    qmlRegisterType<RezuvEvarItem>(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR, 0, "RezuvEvar");
    qmlRegisterModule(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR, REZUVEVAR_VERSION_MINOR);
}

} // namespace

void registerRezuvEvarQmlType()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The types at once, and the module locked: Qt 6 takes a locked module from what is
    // registered and looks for no qmldir of it, so an engine never loads the module's plugin
    // beside the host's registration (the plugin registers the module as well, and a second
    // registration of one module aborts). Where the plugin was loaded first, its types serve.
    static const bool registered = [] {
        if (qmlTypeId(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR, 0, "RezuvEvar") >= 0)
            return false;
        registerModuleTypes();
        return qmlProtectModule(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR);
    }();
    Q_UNUSED(registered)
#else
    // Registered as a module whose types the engine registers when it imports it, not as types
    // at once: that is what lets the engine take the module from the host even when the QML
    // plugin is installed too, instead of refusing the plugin's namespace as already used.
    static const QQmlModuleRegistration registration(kQmlModuleUri, REZUVEVAR_VERSION_MAJOR,
                                                     registerModuleTypes);
#endif
}

} // namespace marlu
