// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvar.h>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Renders exact frames of a package through one hidden RezuvEvar.
//
// A frame k is shown by a one-frame playback [k, k + 1): the first paint after play draws
// the start frame, and with a cycle of one frame every later paint draws it too. Textures
// decode on the view's own thread, so a frame is taken once they had the time to arrive
// and its rendering has stopped changing (see load() and render()).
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
        int waitMs = 3000; // how long a frame may stay blank while the textures arrive
    };

    explicit FrameRenderer(const Settings& settings);

    // Loads the documents; false when the view rejects them.
    bool load();
    // Queries of the loaded package.
    QStringList animationNames() const;
    unsigned int frameCount(const QString& animation) const;
    // The animations render() draws together, later ones over earlier ones.
    void setAnimations(const QStringList& names);
    // The frame as a premultiplied ARGB image of the canvas size.
    QImage render(int frame);
    // Whether render() gave up waiting for a frame that stayed blank.
    bool lastFrameBlank() const { return blank; }

private:
    QImage paintOnce(int frame);

    Settings settings;
    std::vector<std::string> documents;
    std::vector<std::string> animations;
    marlu::RezuvEvar view{nullptr};
    qint64 loadedAtMs = 0;
    qint64 settleMs = 0; // no frame is taken earlier after the load
    bool blank = false;
};
