// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace marlu {

/*
    The texture cache of one view and the loading of its images, on the process-wide DecodePool.

    A pass over the registered textures runs as jobs on the pool. The headers are read one at a
    time, in list order; each file is checked against the limits and its decode handed to the
    pool, one decode at first and one more for each that has come back, up to the pool's size
    (the textures of the first frames do not share the cores with the rest). A texture that is asked
    for while pending is decoded before the rest of the list. Only regular files are read, and
    the textures of one view stay within RezuvEvarLimits::TextureBytesPerView, decodes under way
    included; what is refused is logged once with "[Flash]". Views whose textures are the same
    file share one decoded image (SharedTextures); each still counts it against its own budget.

    The cache, the list and the pass's bookkeeping are one state, held by the view and by every
    job of the pass on the pool: whoever finishes last frees it. So no call but wait() waits for
    a decode: a look-up, a registration, a stop or the destruction of the view takes the state's
    lock for a few instructions, and a pass that outlives its view only ends its decode under way.

    The cache holds QImages in QImage::Format_ARGB32_Premultiplied, which the raster engine draws
    at the cost of a pixmap (a raster pixmap is such an image inside) and which any thread may
    read, draw or upload: the drawing may run on worker threads and the Qt Quick render thread.

    Every member is thread-safe but the pixmap forms, which belong to the GUI thread (a QPixmap
    does); the view's owner destroys it. A texture replaced in place while a view holds it (a
    package installed again) is decoded afresh by the next view that asks.
*/
class REZUVEVAR_PRIVATE_EXPORT vFlashThread
{
public:
    vFlashThread();
    // Stops the pass and lets go of the state; never waits for a decode.
    ~vFlashThread();
    vFlashThread(const vFlashThread&) = delete;
    vFlashThread& operator=(const vFlashThread&) = delete;

    /*
        Registers name with the image file at path; the first path registered for a name wins.
        Returns the call's handle for textureAt(): the 0-based count of addTexture() calls since
        the last stopLoading(), every call counted, an ignored one (empty name or path) too. A
        name registered again gets a handle of its own that shows the first registration's image.
    */
    int addTexture(const QString& name, const QString& path);
    /*
        The image of the texture of handle (see addTexture()); null when the handle is unknown,
        the call was ignored or the texture is not decoded yet. Its devicePixelRatio() is the scale
        of the variant it came from: draw it at size() / devicePixelRatio(). Costs a short
        uncontended lock and an index, no hashing; a texture asked for while pending is decoded next.
    */
    QImage textureAt(int handle) const;
    // textureAt() as a pixmap that shares the image's pixels (and its cacheKey()); the GUI thread only.
    QPixmap pixmapAt(int handle) const;
    // The texture registered as name, as a pixmap; null when absent or not decoded yet. The GUI
    // thread only; a texture asked for while not decoded yet is decoded next.
    QPixmap getPixmap(const QString& name) const;
    // Starts a pass unless one is under way; that pass picks up new entries.
    void startLoading();
    // Forgets every texture at once; the decodes under way are dropped as they end. Does not wait.
    void stopLoading();
    // Deletes thread (null is fine); never waits for the pass, which frees the state as it ends.
    static void dispose(vFlashThread* thread);
    // The device pixel ratio the view paints at, told at every paint. Above 1, a texture whose
    // file name.png has a sibling name@2x.png (or name@3x.png) is decoded from the variant
    // that serves the ratio, and drawn at the size of the 1x image; only that variant is held.
    // A change of ratio decodes the textures again for the new one.
    void setDevicePixelRatio(qreal ratio);
    // True from a start request until its pass has ended.
    bool isLoading() const;
    // Blocks until no pass is under way, at most msecs (-1: no bound); true when none is. For
    // programs and tests without an event loop: a view's thread never calls it.
    bool wait(int msecs = -1) const;
    // The registered image files that the passes found missing, in registration order; each was
    // logged once (a warning on the render category) when first found missing.
    QStringList missingTextures() const;
    /*
        notifier is called on the thread of a pass when the pass has found files missing that
        missingTextures() did not list, at most once per store of a load, never with the
        state's lock held; it must be quick (post an event) and must not call into this
        loader. Replacing it (an empty function too) returns after any call under way, and
        the old one is never called again. The loader's owner clears it before the receiver goes.
    */
    void setMissingNotifier(std::function<void()> notifier);

    struct State; // the shared state of the cache and its passes

private:
    QImage image(const QString& name) const;

    std::shared_ptr<State> state;
};

} // namespace marlu
