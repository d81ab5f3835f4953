// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "common/Logging.h"
#include "document/Anim.h"
#include "player/FlashDataParserPrivate.h"
#include "render/vFlashThread.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace marlu {

namespace {

constexpr float kFallbackContentScale = 0.5f; // what a zero, negative or NaN scale draws at

bool allNamesLoaded(const std::vector<std::string>& names, const std::vector<std::string>& loaded)
{
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
    });
}

} // namespace

FlashDataParser::FlashDataParser()
    : textureThread(new vFlashThread)
    , d(new FlashDataParserPrivate)
{
}

FlashDataParser::~FlashDataParser()
{
    textureThread->stopLoading();
    clearAnims();
    delete[] extraScaleX;
    delete[] extraScaleY;
    vFlashThread::dispose(textureThread);
    textureThread = nullptr;
}

void FlashDataParser::clearAnims()
{
    for (auto& entry : anims)
        delete entry.second;
    anims.clear();
}

bool FlashDataParser::reload(const std::vector<std::string>& names, const std::string& dir, float scale,
                             bool mirror)
{
    totalTime = 0;
    playList.clear();
    loopTimes = 1;
    loopCount = 0;
    stopped = true;
    lastFrame = -1;
    d->followsPath = false;

    // Written so that NaN fails the test as well.
    contentScale = scale > std::numeric_limits<float>::epsilon() ? scale : kFallbackContentScale;

    if (initOk && dir == packageDir && !names.empty() && !documentNames.empty()
        && allNamesLoaded(names, documentNames)) {
        qCDebug(lcRezuvPlayer) << "RezuvEvar-reload same";
        return true;
    }

    textureThread->stopLoading();
    documentNames = names;
    packageDir = dir;
    mirrored = mirror;
    return loadDocuments();
}

bool FlashDataParser::play(const std::vector<std::string>& names, int loops, int start, int end, bool mirror)
{
    if (!mayPlay(names))
        return false;
    d->followsPath = false;
    paused = false;
    stopped = false;
    totalTime = 0;
    playList = names;
    loopTimes = loops;
    startFrame = start;
    endFrame = end;
    mirrored = mirror;
    loopCount = 0;
    // A fresh pass: the first step measures against no frame, so it never counts as a wrap.
    lastFrame = -1;
    return true;
}

bool FlashDataParser::mayPlay(const std::vector<std::string>& names) const
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call play when init error";
        return false;
    }
    for (const std::string& name : names) {
        if (anims.find(name) == anims.end()) {
            qCDebug(lcRezuvPlayer) << QString("[ERROR] play() cant find the animName "
                                              + QString::fromStdString(name));
            return false;
        }
    }
    return true;
}

bool FlashDataParser::playPath(const std::vector<std::string>& names, const CyclePath& path, bool mirror)
{
    if (!play(names, path.loops, path.startFrame, path.endFrame, mirror))
        return false;
    d->followsPath = true;
    d->path = path;
    d->positionValid = false;
    return true;
}

void FlashDataParser::pause()
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call resume when init error";
        return;
    }
    paused = true;
}

void FlashDataParser::stop()
{
    totalTime = 0;
    playList.clear();
    loopCount = 0;
    stopped = true;
    lastFrame = -1;
    d->followsPath = false;
}

void FlashDataParser::setEventCallback(const EventCallback& callback)
{
    eventCallback = callback ? std::make_shared<const EventCallback>(callback) : nullptr;
}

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
    stopIndex = index;
}

bool FlashDataParser::isInitOk() const
{
    return initOk;
}

double FlashDataParser::getFrameInterval() const
{
    return initOk ? frameInterval : 0.0;
}

unsigned int FlashDataParser::getMaxFrameIndex() const
{
    return initOk ? maxFrameIndex : 0;
}

std::vector<std::string> FlashDataParser::getPlayList() const
{
    return playList;
}

bool FlashDataParser::isPaused() const
{
    return paused || !initOk;
}

bool FlashDataParser::isPlaying() const
{
    return initOk && !paused && !stopped;
}

bool FlashDataParser::isStopped() const
{
    return stopped || !initOk;
}

} // namespace marlu
