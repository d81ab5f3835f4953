#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class tst_vFlashThread;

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
    friend class ::tst_vFlashThread; // reads `running` to line a stop up with a decode

    // Decodes one pending image into textures; called by run with mutex held.
    void loadOne(const QString& name, const QString& path);

    std::atomic_bool running{false};
    mutable QMutex mutex;
    QVector<QPair<QString, QString>> pending;
    QHash<QString, QPixmap> textures;
    // Guarded by mutex. Bumped by every clear, so that a pass which outlives a clear starts
    // over at the first entry of the new list instead of at its old index.
    quint64 generation = 0;
    // Set and cleared under mutex. True from the start request that launches a pass until
    // that pass has decided, under the lock, to end; a request that finds it false must
    // launch a new pass even while the old one is still on its way out of run().
    std::atomic_bool passActive{false};
    // GUI-thread callers waiting for mutex. QMutex hands out no turns, so the loader yields
    // between images while this is non-zero; otherwise it takes the lock straight back and a
    // look-up waits for the whole pass instead of one image.
    mutable std::atomic_int lockWaiters{0};
};

} // namespace marlu
