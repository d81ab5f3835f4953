// SPDX-License-Identifier: MIT
#include "FrameRenderer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImageReader>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kSettleRenders = 3;        // identical renders in a row that make a frame final
constexpr int kSettleStepMs = 10;        // pause between two of them, for the texture thread
constexpr int kMaxProbedTextures = 2000; // images decoded up front to time the texture thread

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(1);
    } while (timer.elapsed() < ms);
}

} // namespace

FrameRenderer::FrameRenderer(const Settings& s)
    : settings(s)
    , documents(toStd(s.documents))
    , animations(toStd(s.animations))
{
    view.resize(settings.canvas);
    if (settings.extraScaleX != 1.0f || settings.extraScaleY != 1.0f)
        view.setExtraScale(settings.extraScaleX, settings.extraScaleY);
}

// The view's texture thread decodes the documents' images one after the other. Decoding
// them here first tells how long that takes on this machine; no frame is taken before
// twice that time has passed since the load.
bool FrameRenderer::load()
{
    QElapsedTimer decoding;
    decoding.start();
    int files = 0;
    for (const QString& document : settings.documents) {
        QDirIterator it(settings.packageDir + "/" + document, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && files < kMaxProbedTextures) {
            QImageReader reader(it.next());
            if (reader.canRead()) {
                reader.read();
                ++files;
            }
        }
    }
    settleMs = std::min<qint64>(settings.waitMs, 2 * decoding.elapsed() + kSettleStepMs);

    const bool ok = view.reload(documents, settings.packageDir.toStdString(), settings.scale,
                                settings.mirrored);
    loadedAtMs = QDateTime::currentMSecsSinceEpoch();
    return ok;
}

QStringList FrameRenderer::animationNames() const
{
    QStringList names;
    for (const std::string& name : view.animationNames())
        names << QString::fromStdString(name);
    return names;
}

unsigned int FrameRenderer::frameCount(const QString& animation) const
{
    return view.frameCount(animation.toStdString());
}

void FrameRenderer::setAnimations(const QStringList& names)
{
    settings.animations = names;
    animations = toStd(names);
}

QImage FrameRenderer::paintOnce(int frame)
{
    // The reload is the same-package short cut: it only resets the timeline, so the
    // play below starts a fresh cycle whose first paint draws `frame`.
    view.reload(documents, settings.packageDir.toStdString(), settings.scale, settings.mirrored);
    view.play(animations, 1, frame, frame + 1, settings.mirrored);
    QImage image(settings.canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(settings.background);
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// A frame is final when kSettleRenders renders in a row agree and the textures had the
// time to decode (see load()). One that is still blank then may only be waiting for its
// textures: it is rendered again until waitMs have passed since the load, and then taken
// as it is.
QImage FrameRenderer::render(int frame)
{
    QImage empty(settings.canvas, QImage::Format_ARGB32_Premultiplied);
    empty.fill(settings.background);

    QImage previous = paintOnce(frame);
    int same = 1;
    for (;;) {
        spin(kSettleStepMs);
        QImage current = paintOnce(frame);
        same = current == previous ? same + 1 : 1;
        previous = current;
        if (same < kSettleRenders)
            continue;
        const qint64 sinceLoad = QDateTime::currentMSecsSinceEpoch() - loadedAtMs;
        if (sinceLoad < settleMs)
            continue;
        blank = current == empty;
        if (!blank || sinceLoad >= settings.waitMs)
            return current;
    }
}
