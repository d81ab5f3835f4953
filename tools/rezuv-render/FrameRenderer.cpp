// SPDX-License-Identifier: MIT
#include "FrameRenderer.h"

#include "document/Anim.h"
#include "render/vFlashThread.h"

#include <QPainter>

#include <algorithm>

namespace {

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace

FrameRenderer::FrameRenderer(const Settings& s)
    : settings(s)
    , documents(toStd(s.documents))
    , animations(toStd(s.animations))
    , controller(player, frameTimer, lastPaintMs, currentPaintMs)
{
    // A clock that stands still: a step shows the frame its playback starts on, whatever time
    // the drawing of the frame before took. Not 0, which tells the controller nothing runs.
    controller.setClock([] { return qint64(1); });
    if (settings.extraScaleX != 1.0f || settings.extraScaleY != 1.0f)
        player.setExtraScale(new float[1]{settings.extraScaleX}, new float[1]{settings.extraScaleY});
}

// The load registers the documents' textures with the player's texture loader and starts its
// pass; the frames wait for the end of that pass, which the loader signals, so that each is
// drawn complete however long the decodes take. The variants the pass decodes are those of
// the device pixel ratio 1 the frames are drawn at.
bool FrameRenderer::load()
{
    if (!controller.reload(documents, settings.packageDir.toStdString(), settings.scale, settings.mirrored))
        return false;
    player.getTextureThread()->wait(settings.waitMs);
    return true;
}

QStringList FrameRenderer::animationNames() const
{
    QStringList names;
    for (const auto& entry : player.getAnims())
        names << QString::fromStdString(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

unsigned int FrameRenderer::frameCount(const QString& animation) const
{
    const marlu::Anim* anim = marlu::findAnim(player.getAnims(), animation.toStdString());
    return anim ? anim->frameMaxNum : 0;
}

void FrameRenderer::setAnimations(const QStringList& names)
{
    settings.animations = names;
    animations = toStd(names);
}

QImage FrameRenderer::render(int frame)
{
    QImage image(settings.canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(settings.background);
    const QImage empty = image;
    QPainter painter;
    // The step raises the start event and the frame's marks, which nothing here receives,
    // before the frame is drawn, as in a view's paint.
    if (controller.play(animations, 1, frame, frame + 1, settings.mirrored)) {
        controller.paint([&]() {
            painter.begin(&image);
            marlu::PlaybackController::preparePainter(&painter);
            return &painter;
        });
    }
    if (painter.isActive())
        painter.end();
    blank = image == empty;
    return image;
}
