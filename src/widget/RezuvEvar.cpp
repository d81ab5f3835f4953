#include <marlu/RezuvEvar.h>

#include "document/Anim.h"
#include "document/PackageLayout.h"

#include <QDateTime>
#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace marlu {

namespace {

constexpr int kFallbackTimerMs = 1000; // a document frame rate of 0 or below gives no usable interval

// The repaint period: the frame interval in whole milliseconds, truncated.
int timerIntervalMs(double frameInterval)
{
    const double ms = frameInterval * 1000.0;
    if (!std::isfinite(ms) || ms < 0 || ms > INT_MAX)
        return kFallbackTimerMs;
    return int(ms);
}

} // namespace

RezuvEvar::RezuvEvar(QWidget* parent)
    : QWidget(parent)
{
    parser.setEventCallback(boundCallback());
    connect(&frameTimer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
}

RezuvEvar::~RezuvEvar()
{
    frameTimer.stop();
}

EventCallback RezuvEvar::boundCallback()
{
    return [this](RezuvEvarEvent e, RezuvEvarEventData* eventData) { callback(e, eventData); };
}

void RezuvEvar::callback(RezuvEvarEvent e, RezuvEvarEventData* eventData)
{
    emit onEvent(e, eventData);
}

bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame,
                     bool mirrored)
{
    if (!parser.isInitOk()) {
        QString text = "[Error] data parser is not init ok:";
        if (!names.empty())
            text += QString::fromStdString(names.front());
        qDebug() << text;
        return false;
    }
    if (endFrame == -1)
        endFrame = int(parser.getMaxFrameIndex());
    lastPaintMs = 0;
    currentPaintMs = 0;
    parser.play(names, loopTimes, startFrame, endFrame, mirrored);
    frameTimer.start(timerIntervalMs(parser.getFrameInterval()));
    return true;
}

bool RezuvEvar::play(std::string& name, int loopTimes, bool mirrored)
{
    return play(std::vector<std::string>{name}, loopTimes, 0, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::play(std::string& name, bool mirrored)
{
    return play(std::vector<std::string>{name}, 1, 0, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, int startFrame, bool mirrored)
{
    return play(names, loopTimes, startFrame, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::play(const std::vector<std::string>& names, int loopTimes, bool mirrored)
{
    return play(names, loopTimes, 0, int(parser.getMaxFrameIndex()), mirrored);
}

bool RezuvEvar::reload(const std::string& documentName, const std::string& packageDir, float scale, bool mirrored)
{
    return parser.reload({documentName}, packageDir, scale, mirrored);
}

bool RezuvEvar::reload(const std::vector<std::string>& documentNames, const std::string& packageDir, float scale,
                       bool mirrored)
{
    return parser.reload(documentNames, packageDir, scale, mirrored);
}

void RezuvEvar::reload(const std::string& documentName, const std::string& packageDir, const std::string& url,
                       std::function<void(bool)> loadedCallback, float scale, bool mirrored)
{
    if (&url != &zipUrl)
        zipUrl = url;
    frameTimer.stop();
    if (parser.reload({documentName}, packageDir, scale, mirrored)) {
        if (loadedCallback)
            loadedCallback(true);
        return;
    }
    downloader.setPackageDir(packageDir);
    downloader.setTempDir(packageTempDir(packageDir));
    // The view outlives its downloader, and a destroyed downloader is never called back.
    auto install = [this, documentName, packageDir, scale, mirrored, loadedCallback](bool outcome) {
        if (outcome)
            outcome = parser.reload({documentName}, packageDir, scale, mirrored);
        if (loadedCallback)
            loadedCallback(outcome);
    };
    downloader.requestPackage(url, documentName, install);
}

void RezuvEvar::setEventCallback(const std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>& f)
{
    parser.setEventCallback(f ? f : boundCallback());
}

void RezuvEvar::setExtraScale(float x, float y)
{
    parser.setExtraScale(new float[1]{x}, new float[1]{y});
}

void RezuvEvar::setExtraScale(float* x, float* y)
{
    parser.setExtraScale(x, y);
}

void RezuvEvar::setFlashZipUrl(const std::string& url)
{
    if (&url != &zipUrl)
        zipUrl = url;
}

void RezuvEvar::stopWithIndex(int index)
{
    parser.setStopIndex(index);
}

QString RezuvEvar::getImageFileName(int frame)
{
    return parser.getImageFileName(frame);
}

std::vector<std::string> RezuvEvar::animationNames() const
{
    std::vector<std::string> names;
    names.reserve(parser.getAnims().size());
    for (const auto& entry : parser.getAnims())
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

unsigned int RezuvEvar::frameCount(const std::string& animationName) const
{
    const Anim* anim = findAnim(parser.getAnims(), animationName);
    return anim ? anim->frameMaxNum : 0;
}

int RezuvEvar::frameRate() const
{
    return parser.isInitOk() ? parser.getFrameRate() : 0;
}

void RezuvEvar::paintEvent(QPaintEvent*)
{
    if (!parser.isInitOk())
        return;
    if (lastPaintMs == 0) {
        lastPaintMs = QDateTime::currentMSecsSinceEpoch();
        parser.raiseStartEvent();
        // A start handler that played again stopped the clock once more: its playback starts
        // with the next paint, instead of with the time since the epoch on its clock.
        if (lastPaintMs == 0) {
            update();
            return;
        }
    }
    currentPaintMs = QDateTime::currentMSecsSinceEpoch();
    parser.increaseTotalTime(double(float(currentPaintMs - lastPaintMs) / 1000.0f));
    lastPaintMs = currentPaintMs;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!parser.tick(&painter) && !parser.getPlayList().empty())
        parser.redrawLastFrame(&painter);
}

} // namespace marlu
