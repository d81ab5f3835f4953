// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "common/Logging.h"
#include "document/Anim.h"
#include "player/FlashDataParserPrivate.h"
#include "render/vFlashThread.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlu {

namespace {

// Runs a loaded animation package: it reads the documents through the model, moves a timeline by
// clock time, raises the events of a step and draws the frame the timeline shows. A successful
// load sets initOk, which play(), seek() and step() require; after that come a play call, the
// clock, then step() and a drawing call, or tick() for both. Handlers run in the middle of a step
// and may call back in, so a shared playback counter and the model's content serial tell a step
// under way that its playback is no longer the current one.
constexpr float kFallbackContentScale = 0.5f; // what a zero, negative or NaN scale draws at

// An empty names list passes, so the caller has to rule that case out itself. Order and extra
// loaded names do not matter: with a and b loaded, a request for b alone passes, one for a and c
// does not.
bool allNamesLoaded(const std::vector<std::string>& names, const std::vector<std::string>& loaded)
{
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
    });
}

} // namespace

FlashDataParserPrivate::FlashDataParserPrivate(const vFlashThread& textureLoader)
    : textures(textureLoader)
{
}

// True covers two outcomes: the step ran to its end, or a handler started something else and the
// rest was dropped. In both the player still exists.
bool FlashDataParserPrivate::deliver(const Timeline::Step& step, const std::vector<std::string>& names)
{
    // Taken before the first event and compared after the mark and loop events. The counter
    // catches a play, stop or seek on the same documents, the serial a change of the documents
    // themselves.
    const unsigned long long startedAs = playback;
    const unsigned long long content = model.contentSerial();
    // By index and looked up afresh after every event: a handler that breaks the receiver rule
    // may replace the list and free the animations; the step then ends.
    for (std::size_t n = 0; n < names.size(); ++n) {
        for (const Timeline::FrameRange& range : step.passed) {
            // Frames outside the animation's records raise nothing, so the walk is clamped to them.
            const Anim* anim = model.anim(names[n]);
            if (range.isEmpty() || !anim || !anim->frameItems)
                continue;
            // With records 0 to 9, a range of 5 to 20 becomes 5 to 9 and is walked 5, 6, 7, 8, 9,
            // or 9 down to 5 when descending. A range of 12 to 20 gives 12 and 9, a negative
            // distance, so the loop does not run. The 64-bit type keeps the subtraction from
            // overflowing.
            const long long first = std::max<long long>(range.first, anim->firstFrame);
            const long long last = std::min<long long>(range.last, anim->lastFrame);
            for (long long k = 0; k <= last - first; ++k) {
                const long long i = range.descending ? last - k : first + k;
                const FrameItemList* items = findFrameItems(anim, int(i));
                if (!items)
                    continue;
                // After false this object is gone with the player, so not even the counter may be
                // read.
                if (!events.raiseMarks(int(i), *items))
                    return false;
                // Must come before the next turn, which reads anim and names again; the handler
                // may have replaced both.
                if (!unchanged(startedAs, content))
                    return true;
            }
        }
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
        const FrameItemList* items = findFrameItems(model.anim(names[n]), step.frame);
        if (!items)
            continue;
        if (!events.raiseMarks(step.frame, *items))
            return false;
        if (!unchanged(startedAs, content))
            return true;
    }
    // The timeline takes over the step only after its marks are out. A handler that played or
    // sought has left through the checks above, so this line cannot overwrite the position it set.
    timeline.show(step);
    if (!step.wrapped)
        return true;
    if (!events.raise(FlashEventLoop))
        return false;
    if (!unchanged(startedAs, content))
        return true;
    // Done before the finish event, so that a finish handler which plays again keeps its new
    // playback. Nothing follows that event, hence no further check.
    timeline.completeLoop(step);
    return !step.finished || events.raise(FlashEventFinish);
}

// d is built from *textureThread, and members are initialised in the order the class declares
// them, so textureThread must be declared before d.
FlashDataParser::FlashDataParser()
    : textureThread(new vFlashThread)
    , d(new FlashDataParserPrivate(*textureThread))
{
}

FlashDataParser::~FlashDataParser()
{
    textureThread->stopLoading();
    d.reset(); // the documents go before the loader they name
    delete[] extraScaleX;
    delete[] extraScaleY;
    vFlashThread::dispose(textureThread);
    textureThread = nullptr;
}

bool FlashDataParser::reload(const std::vector<std::string>& names, const std::string& dir, float scale,
                             bool mirror)
{
    // The playback ends even when the documents turn out to be loaded already; the caller has to
    // play again in either case.
    d->timeline.reset();
    d->playbackChanged();
    playList.clear();

    // Written so that NaN fails the test as well.
    contentScale = scale > std::numeric_limits<float>::epsilon() ? scale : kFallbackContentScale;

    // The new content scale is already set here, so the shortcut applies it without reading the
    // documents again. documentNames keeps the full loaded list, not the smaller one asked for.
    if (initOk && dir == packageDir && !names.empty() && !documentNames.empty()
        && allNamesLoaded(names, documentNames)) {
        qCDebug(lcRezuvPlayer) << "RezuvEvar-reload same";
        return true;
    }

    textureThread->stopLoading();
    d->model.clearTextures();
    documentNames = names;
    packageDir = dir;
    mirrored = mirror;
    return loadDocuments();
}

bool FlashDataParser::loadDocuments()
{
    // Cleared first and set again only at the end, so that any early return leaves a player that
    // refuses to play.
    initOk = false;
    if (documentNames.empty() || packageDir.empty())
        return false;
    d->playbackChanged();
    // The hooks capture a copy of the pointer rather than this.
    vFlashThread* loader = textureThread;
    const DocumentModel::TextureHooks hooks{[loader](const QString& name, const QString& path) {
                                                loader->addTexture(name, path);
                                            },
                                            [loader]() { loader->startLoading(); }};
    const bool loaded = d->model.load(documentNames, packageDir, hooks);
    // Set before the result is checked, so a failed load passes on the model's interval too.
    d->timeline.setFrameInterval(d->model.frameInterval());
    if (!loaded)
        return false;
    initOk = true;
    d->timeline.setPaused(false);
    return true;
}

// Leaves initOk and the playback counter alone: parsing a document this way does not by itself
// make the player ready to play.
void FlashDataParser::parseDocument(const Json::Value& root, const std::string& textureFolder)
{
    vFlashThread* loader = textureThread;
    const DocumentModel::TextureHooks hooks{[loader](const QString& name, const QString& path) {
                                                loader->addTexture(name, path);
                                            },
                                            [loader]() { loader->startLoading(); }};
    d->model.parseDocument(root, textureFolder, hooks);
    d->timeline.setFrameInterval(d->model.frameInterval());
}

void FlashDataParser::parseAnims(const Json::Value& animsArray)
{
    d->model.parseAnims(animsArray);
}

void FlashDataParser::parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next)
{
    d->model.parseKeyFrame(current, anim, next);
}

FrameItem* FlashDataParser::readFrameItem(const Json::Value& keyframe, bool withMark)
{
    return DocumentModel::readFrameItem(keyframe, withMark);
}

bool FlashDataParser::play(const std::vector<std::string>& names, int loops, int start, int end, bool mirror)
{
    // Checked before anything changes: a refused request leaves the current playback and its list
    // as they were.
    if (!mayPlay(names))
        return false;
    d->timeline.start(loops, start, end);
    d->playbackChanged();
    playList = names;
    mirrored = mirror;
    return true;
}

bool FlashDataParser::playPath(const std::vector<std::string>& names, const CyclePath& path, bool mirror)
{
    if (!mayPlay(names))
        return false;
    d->timeline.startAlong(path);
    d->playbackChanged();
    playList = names;
    mirrored = mirror;
    return true;
}

// One unknown name refuses the whole list. An empty list passes, but step() then has nothing to
// play and returns false.
bool FlashDataParser::mayPlay(const std::vector<std::string>& names) const
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call play when init error";
        return false;
    }
    for (const std::string& name : names) {
        if (!d->model.anim(name)) {
            qCDebug(lcRezuvPlayer) << QString("[ERROR] play() cant find the animName "
                                              + QString::fromStdString(name));
            return false;
        }
    }
    return true;
}

void FlashDataParser::steer(bool backward, bool pingPong)
{
    d->timeline.steer(backward ? CyclePath::Direction::Backward : CyclePath::Direction::Forward,
                      pingPong ? CyclePath::LoopMode::PingPong : CyclePath::LoopMode::Restart);
    // A step under way was computed for the old direction, so it must not go on to move the
    // timeline.
    d->playbackChanged();
}

void FlashDataParser::setPlaybackTime(double seconds)
{
    if (initOk)
        d->timeline.setTime(seconds);
}

bool FlashDataParser::reopenAt(int frame)
{
    // The timeline is asked last because reopen() may change it; the earlier tests keep it
    // untouched when there is nothing to play.
    if (!initOk || playList.empty() || !d->timeline.reopen(frame))
        return false;
    d->playbackChanged();
    return true;
}

int FlashDataParser::playedFrameCount() const
{
    return initOk && !playList.empty() ? d->timeline.frameCount() : 0;
}

void FlashDataParser::pause()
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call resume when init error";
        return;
    }
    d->timeline.setPaused(true);
}

void FlashDataParser::stop()
{
    // A step under way may be reading playList through a reference; the bumped counter makes it
    // return before it looks at the cleared list.
    d->timeline.stop();
    d->playbackChanged();
    playList.clear();
}

bool FlashDataParser::seek(int frame)
{
    if (!initOk || d->timeline.isStopped() || d->timeline.isPaused() || playList.empty())
        return false;
    if (!d->timeline.seek(frame))
        return false;
    d->playbackChanged();
    return true;
}

void FlashDataParser::raiseStartEvent()
{
    // The result is dropped, so a caller must find out by its own means whether the handler
    // destroyed the player, as PlaybackController does with a QPointer.
    d->events.raise(FlashEventStart);
}

void FlashDataParser::increaseTotalTime(double seconds)
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call increaseTotalTime when init error";
        return;
    }
    d->timeline.addTime(seconds);
}

int FlashDataParser::frameOfClock() const
{
    return d->timeline.frameOfClock();
}

// False means either that nothing could be stepped or that a handler destroyed the player. A
// caller that goes on using the player after false has to tell the two apart itself.
bool FlashDataParser::step()
{
    if (!initOk || playList.empty() || d->timeline.isPaused() || d->timeline.isStopped())
        return false;
    return d->deliver(d->timeline.next(d->model.maxFrameIndex()), playList);
}

bool FlashDataParser::tick(QPainter* painter)
{
    if (!step())
        return false;
    // Reads the frame and list afresh: a handler may have stopped or replaced the playback during
    // the step.
    drawAnimations(painter, d->timeline.lastFrame(), playList);
    return true;
}

bool FlashDataParser::raiseLastFrameMarks()
{
    if (!initOk)
        return true;
    return d->deliver(d->timeline.landing(d->timeline.lastFrame()), playList);
}

bool FlashDataParser::redrawLastFrame(QPainter* painter)
{
    return drawCanvas(painter, d->timeline.lastFrame(), playList);
}

// Draws before it raises the marks, the reverse of tick(), because a handler may destroy the
// player. The result says whether the player still exists, not whether something was drawn: it is
// true after a failed load as well.
bool FlashDataParser::drawCanvas(QPainter* painter, int frameIndex, const std::vector<std::string>& names)
{
    if (!initOk) {
        qCDebug(lcRezuvRender) << "[ERROR] call drawCanvas when init error";
        return true;
    }
    const Timeline::Step landing = d->timeline.landing(frameIndex);
    drawAnimations(painter, landing.frame, names);
    return d->deliver(landing, names);
}

bool FlashDataParser::raiseFrameMarks(const std::string& name, int frameIndex)
{
    const FrameItemList* items = findFrameItems(d->model.anim(name), frameIndex);
    return !items || d->events.raiseMarks(frameIndex, *items);
}

bool FlashDataParser::drawFrame(QPainter* painter, int frameIndex)
{
    drawAnimations(painter, frameIndex, playList);
    return true;
}

void FlashDataParser::drawAnimations(QPainter* painter, int frameIndex, const std::vector<std::string>& names)
{
    // The ratio of device pixels to the view's own, as the painter maps them at every paint:
    // a view moved to another screen, or rendered into a high-resolution image, gets the
    // textures for that ratio.
    const QTransform device = painter->deviceTransform();
    // The lengths of the two mapped unit vectors, so rotation does not count as scale: a factor of
    // 2 turned by 90 degrees gives hypot(0, 2) = 2 on both axes. With unequal axes the larger one
    // decides.
    textureThread->setDevicePixelRatio(
        std::max(std::hypot(device.m11(), device.m12()), std::hypot(device.m21(), device.m22())));

    // Declared out here because frame keeps a pointer to it until collect() has run.
    QPointF extra;
    FrameDrawing::Frame frame;
    frame.animations = &names;
    frame.frameIndex = frameIndex;
    // Both arrays are needed, and just the first element of each is read.
    if (extraScaleX && extraScaleY) {
        extra = QPointF(extraScaleX[0], extraScaleY[0]);
        frame.extraScale = &extra;
    }
    frame.contentScale = contentScale;
    frame.mirrored = mirrored;
    frame.viewport = painter->viewport().size();
    FrameDrawing::collect(d->drawList, d->model, frame, d->textures);
    d->drawing.paint(painter, d->drawList, d->textures);
    // The records hold their textures' images: a texture dropped or reloaded is not kept
    // alive by the last frame.
    d->drawList.clear();
}

void FlashDataParser::drawFrameItem(QPainter* painter, const FrameItem& item)
{
    // A list of its own, so the call does not disturb the shared drawList.
    DrawList one;
    if (FrameDrawing::collectItem(one, item, QTransform(), contentScale, mirrored, painter->viewport().size(),
                                  d->textures))
        d->drawing.paint(painter, one, d->textures);
}

QString FlashDataParser::getImageFileName(int frameIndex) const
{
    // The first played animation names the image; without a playback, or when that name is empty,
    // the first document does.
    const std::string* name = nullptr;
    if (!playList.empty() && !playList.front().empty())
        name = &playList.front();
    else if (!documentNames.empty())
        name = &documentNames.front();
    if (!name || name->empty())
        return QString();
    return d->model.imageFileName(packageDir, *name, frameIndex);
}

void FlashDataParser::setEventCallback(const EventCallback& callback)
{
    d->events.setSink(callback);
}

// Takes ownership: the arrays must come from new[] and must be two different ones, since the
// destructor frees both. Null for either turns the extra scale off.
void FlashDataParser::setExtraScale(float* x, float* y)
{
    // Handing the arrays in use over again must not free them under the drawing.
    if (extraScaleX != x)
        delete[] extraScaleX;
    if (extraScaleY != y)
        delete[] extraScaleY;
    extraScaleX = x;
    extraScaleY = y;
}

void FlashDataParser::setStopIndex(int index)
{
    d->timeline.setStopIndex(index);
}

bool FlashDataParser::isInitOk() const
{
    return initOk;
}

double FlashDataParser::getFrameInterval() const
{
    return initOk ? d->model.frameInterval() : 0.0;
}

unsigned int FlashDataParser::getMaxFrameIndex() const
{
    return initOk ? d->model.maxFrameIndex() : 0;
}

std::vector<std::string> FlashDataParser::getPlayList() const
{
    return playList;
}

bool FlashDataParser::isPaused() const
{
    // Without loaded documents the player counts as paused and as stopped at once, so a caller
    // telling the states apart should ask isStopped() first, as PlaybackController::state() does.
    return d->timeline.isPaused() || !initOk;
}

bool FlashDataParser::isPlaying() const
{
    return initOk && !d->timeline.isPaused() && !d->timeline.isStopped();
}

bool FlashDataParser::isStopped() const
{
    return d->timeline.isStopped() || !initOk;
}

int FlashDataParser::getFrameRate() const
{
    return d->model.frameRate();
}

// The model's own map, not a copy: its Anim pointers must not be kept across a reload.
// documentsSerial() tells whether the content has changed since.
const std::unordered_map<std::string, Anim*>& FlashDataParser::getAnims() const
{
    return d->model.anims();
}

unsigned long long FlashDataParser::documentsSerial() const
{
    return d->model.contentSerial();
}

int FlashDataParser::getLastFrame() const
{
    return d->timeline.lastFrame();
}

} // namespace marlu
