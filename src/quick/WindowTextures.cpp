// SPDX-License-Identifier: MIT
#include "quick/WindowTextures.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGTexture>

namespace marlu {

namespace {

// A texture of a frame not drawn for this many item synchronisations goes: a cycle of a few
// hundred frames keeps its textures, an item that moved on gives its memory back.
constexpr quint64 kIdleSyncs = 600;

// Every window's textures. Render threads only (each window may have its own): the GUI
// thread never takes this lock.
QMutex registryMutex;
QHash<QQuickWindow*, WindowTextures*> registry;

} // namespace

WindowTextures::WindowTextures(QQuickWindow* shown)
    : window(shown)
{
}

WindowTextures& WindowTextures::of(QQuickWindow* window)
{
    QMutexLocker lock(&registryMutex);
    WindowTextures*& textures = registry[window];
    if (!textures) {
        textures = new WindowTextures(window);
        // Emitted on the render thread, once the window's nodes are gone, with its context
        // still current: the textures go with it.
        QObject::connect(
            window, &QQuickWindow::sceneGraphInvalidated, window,
            [window]() {
                WindowTextures* gone = nullptr;
                {
                    QMutexLocker taking(&registryMutex);
                    gone = registry.take(window);
                }
                delete gone;
            },
            Qt::DirectConnection);
        // The basic render loop invalidates only with its last window; a window that goes
        // before takes its textures with it on the thread that renders it there, the GUI one.
        QObject::connect(
            window, &QObject::destroyed, window,
            [window]() {
                WindowTextures* gone = nullptr;
                {
                    QMutexLocker taking(&registryMutex);
                    gone = registry.take(window);
                }
                delete gone;
            },
            Qt::DirectConnection);
    }
    return *textures;
}

std::shared_ptr<QSGTexture> WindowTextures::texture(const QImage& image, bool padded)
{
    Entry& entry = entries[qMakePair(image.cacheKey(), padded)];
    entry.lastUse = syncs;
    if (!entry.texture && !padded) {
        entry.image = image;
        entry.texture.reset(window->createTextureFromImage(image));
    } else if (!entry.texture) {
        entry.image = image;
        // A transparent texel around the image: filtered linearly, the quad's edges then fade
        // out over a pixel as the painter's antialiased edges do, on every backend.
        QImage framed(image.width() + 2 * kPadding, image.height() + 2 * kPadding,
                      QImage::Format_ARGB32_Premultiplied);
        framed.fill(Qt::transparent);
        QPainter painter(&framed);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(kPadding, kPadding, image);
        painter.end();
        entry.texture.reset(window->createTextureFromImage(framed));
    }
    return entry.texture;
}

void WindowTextures::sweep()
{
    ++syncs;
    if (syncs % 64 != 0)
        return;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->texture.use_count() == 1 && syncs - it->lastUse > kIdleSyncs)
            it = entries.erase(it);
        else
            ++it;
    }
}

} // namespace marlu
