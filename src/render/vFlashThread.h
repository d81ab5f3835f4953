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
// One run of the thread is one pass over the pending list.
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
    // Ends the pass after its current image and forgets every texture. Does not wait.
    void stopLoading();
    // Deletes thread now when it is idle, else about one second after it finishes.
    static void dispose(vFlashThread* thread);
    // Ends the pass under way, if any, and waits for it; for the application's teardown.
    void endPassForExit();

protected:
    void run() override;

private:
    struct Texture
    {
        QPixmap pixmap;       // null until decoded
        qint64 bytes = 0;     // what it counts against the view's texture memory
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
    // The image file at path, unless it would cost more than budget bytes; called without mutex.
    Decoded decode(const QString& path, qint64 budget) const;
    // Puts a decode into the cache unless the cache was cleared since decodedFor; called with
    // mutex held.
    void store(const QString& name, quint64 decodedFor, Decoded decoded);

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
    // Set and cleared under mutex. True from the start request that launches a pass until
    // that pass has decided, under the lock, to end; a request that finds it false must
    // launch a new pass even while the old one is still on its way out of run().
    std::atomic_bool passActive{false};
};

} // namespace marlu
