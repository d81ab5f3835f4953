// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QImage>

#include <memory>

class QQuickWindow;
class QSGTexture;

namespace marlu {

/*
    The scene-graph textures of one window, shared by every item drawn in it, so that the
    textures of one file become one QSGTexture per window however many items show them.
    Keyed by the image's cache key: views of one file share the decoded image itself.

    Lives on the thread that renders the window and is used only there, from updatePaintNode;
    it is destroyed, with its textures, when the window's scene graph is invalidated. A node
    holds its texture through a shared pointer, so a texture outlives its last use in the
    cache until the nodes that show it are gone.
*/
class WindowTextures
{
public:
    // The textures of window, created on first use. Render thread only.
    static WindowTextures& of(QQuickWindow* window);

    // The texture of image, created from it on first use, filtered linearly.
    std::shared_ptr<QSGTexture> texture(const QImage& image);
    // Drops the textures no node shows that were not asked for in the last kIdleSyncs calls
    // of sweep(); called once per item and synchronisation.
    void sweep();

private:
    explicit WindowTextures(QQuickWindow* window);

    struct Entry
    {
        std::shared_ptr<QSGTexture> texture;
        QImage image; // keeps the cache key from being reused while the entry lives
        quint64 lastUse = 0;
    };

    QQuickWindow* const window;
    QHash<qint64, Entry> entries;
    quint64 syncs = 0;
};

} // namespace marlu
