// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FlashDataParser.h>

#include "player/PlaybackController.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <string>
#include <vector>

/*
    Renders exact frames of a package with the pieces a view paints with, and no view: the
    player (its document model, timeline, texture loader and band renderer) and the playback
    controller that steps it, as the widget and the Qt Quick item hold them.

    A frame k is what the controller's step shows at the start of a one-frame playback
    [k, k + 1), drawn into an image as the widget's paint draws onto its window. The frames are
    drawn once the texture loader's pass over the package has ended (see load()).
*/
class FrameRenderer
{
public:
    struct Settings
    {
        QString packageDir;
        QStringList documents;
        QStringList animations;
        QSize canvas{200, 200};
        float scale = 1.0f;
        float extraScaleX = 1.0f;
        float extraScaleY = 1.0f;
        bool mirrored = false;
        QColor background = Qt::transparent;
        int waitMs = 3000; // how long the frames wait for the textures to decode
    };

    explicit FrameRenderer(const Settings& settings);
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Loads the documents, then waits until their textures are decoded, at most waitMs; false
    // when the player rejects the documents.
    bool load();
    // Queries of the loaded package.
    QStringList animationNames() const;
    unsigned int frameCount(const QString& animation) const;
    // The animations render() draws together, later ones over earlier ones.
    void setAnimations(const QStringList& names);
    // The frame as a premultiplied ARGB image of the canvas size.
    QImage render(int frame);
    // Whether the last frame render() drew shows nothing but the background.
    bool lastFrameBlank() const { return blank; }

private:
    Settings settings;
    std::vector<std::string> documents;
    std::vector<std::string> animations;
    // The controller refers to the player, the timer and the paint times: declared after them,
    // it is destroyed first.
    marlu::FlashDataParser player;
    QTimer frameTimer; // never started: nothing shows the frames, so nothing repaints
    qint64 lastPaintMs = 0;
    qint64 currentPaintMs = 0;
    marlu::PlaybackController controller;
    bool blank = false;
};
