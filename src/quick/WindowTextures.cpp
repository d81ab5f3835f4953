// SPDX-License-Identifier: MIT
#include "quick/WindowTextures.h"

#include <QMutex>
#include <QMutexLocker>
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
        const auto forget = [window]() {
            WindowTextures* gone = nullptr;
            {
                QMutexLocker taking(&registryMutex);
                gone = registry.take(window);
            }
            delete gone;
        };
        // Emitted on the render thread, once the window's nodes are gone, with its context
        // still current: the textures go with it.
        QObject::connect(window, &QQuickWindow::sceneGraphInvalidated, window, forget, Qt::DirectConnection);
        // The basic render loop invalidates only with its last window; a window that goes
        // before takes its textures with it on the thread that renders it there, the GUI one.
        QObject::connect(window, &QObject::destroyed, window, forget, Qt::DirectConnection);
    }
    return *textures;
}

std::shared_ptr<QSGTexture> WindowTextures::texture(const QImage& image)
{
    Entry& entry = entries[image.cacheKey()];
    entry.lastUse = syncs;
    if (!entry.texture) {
        entry.image = image;
        entry.texture.reset(window->createTextureFromImage(image));
        if (entry.texture)
            entry.texture->setFiltering(QSGTexture::Linear);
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
