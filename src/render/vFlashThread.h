#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

namespace marlu {

// The texture cache of one view and the thread that decodes its images.
// One run of the thread is one pass over the pending list. The mutex guards the list and the
// cache only: files are opened and decoded without it, so a look-up never waits for a decode.
// Only regular files are read, and the textures of one view stay within the limit
// RezuvEvarLimits::TextureBytesPerView; what is refused is logged once with "[Flash]".
class vFlashThread : public QThread
{
    Q_OBJECT
public:
    vFlashThread();
    ~vFlashThread() override;

    // Registers name with the image file at path; the first path registered for a name wins.
    void addTexture(const QString& name, const QString& path);
    // A shared copy of the cached pixmap; null when absent or not decoded yet.
    QPixmap getPixmap(const QString& name) const;
    // Starts a pass unless one is under way; that pass picks up new entries.
    void startLoading();
    // Forgets every texture at once; the pass drops the image it is decoding and ends. Does not wait.
    void stopLoading();
    // Deletes thread now when it is idle, else about one second after it finishes.
    static void dispose(vFlashThread* thread);
    // The device pixel ratio the view paints at, told at every paint. Above 1, a texture whose
    // file name.png has a sibling name@2x.png (or name@3x.png) is decoded from the variant
    // that serves the ratio, and drawn at the size of the 1x image; only that variant is held.
    // A change of ratio decodes the textures again for the new one.
    void setDevicePixelRatio(qreal ratio);
    // Ends the pass under way, if any, and waits for it; for the application's teardown.
    void endPassForExit();

protected:
    void run() override;

private:
    struct Texture
    {
        QPixmap pixmap;       // null until decoded; its devicePixelRatio() is its file's scale
        qint64 bytes = 0;     // what it counts against the view's texture memory
        int scale = 0;        // the variant scale it was decoded for
        bool refused = false; // skipped with a log line; not tried again until the next clear
    };

    // What one decode gave.
    struct Decoded
    {
        QPixmap pixmap;       // null when the file was not to be had
        qint64 bytes = 0;
        bool refused = false; // refused with a log line, rather than missing or undecodable
    };

    // From *index on, the first pending entry whose texture is still to be decoded, unless the
    // loading was stopped; called with mutex held.
    bool nextToLoad(int* index, QPair<QString, QString>* entry) const;
    // The texture whose 1x image is at path, from its best variant up to scale, unless it would
    // cost more than budget bytes; called without mutex.
    Decoded decode(const QString& path, int scale, qint64 budget) const;
    // One image file, whose pixels are fileScale times those of the 1x image.
    Decoded decodeFile(const QString& path, int fileScale, qint64 budget) const;
    // Puts a decode for scale into the cache unless the cache was cleared since decodedFor;
    // called with mutex held.
    void store(const QString& name, quint64 decodedFor, int scale, Decoded decoded);

    std::atomic_bool running{false};
    mutable QMutex mutex;
    QVector<QPair<QString, QString>> pending;
    QHash<QString, Texture> textures;
    // Guarded by mutex. The bytes of every pixmap in textures, bounded by the limit
    // TextureBytesPerView: the decoded images of a view stay within it, whatever the package.
    qint64 heldBytes = 0;
    // Guarded by mutex. Bumped by every clear, so that a pass which outlives a clear starts
    // over at the first entry of the new list instead of at its old index.
    quint64 generation = 0;
    // Written under mutex, read without it by the paint-time test. The variant scale that the
    // view's device pixel ratio asks for.
    std::atomic_int variantScale{1};
    // Guarded by mutex. Bumped by a change of scale, so that a pass under way looks at every
    // entry again; what it has decoded stays valid.
    quint64 rescans = 0;
    // Set and cleared under mutex. True from the start request that launches a pass until
    // that pass has decided, under the lock, to end; a request that finds it false must
    // launch a new pass even while the old one is still on its way out of run().
    std::atomic_bool passActive{false};
};

} // namespace marlu
