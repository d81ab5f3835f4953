// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QVector>

#include "render/SharedTextures.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace marlu {

// The texture cache of one view and the thread that decodes its images.
// One run of the thread is one pass over the pending list. The mutex guards the list and the
// cache only: files are opened and decoded without it, so a look-up never waits for a decode.
// Only regular files are read, and the textures of one view stay within the limit
// RezuvEvarLimits::TextureBytesPerView, decodes under way included; what is refused is logged
// once with "[Flash]".
// The thread reads each file's header and hands the decode itself to the process-wide
// DecodePool, shared by every view; it makes the pixmaps of the decoded images itself, so the
// cache receives them from this thread as before. A texture that the drawing asks for while it
// is pending is decoded before the rest of the list. Views whose textures are the same file
// share one decoded image (SharedTextures); each still counts it against its own budget. A
// file is claimed before its header is read: of many views loading one package, only the one
// that decodes a file reads its header; the others take its image.
class vFlashThread : public QThread
{
    Q_OBJECT
public:
    vFlashThread();
    ~vFlashThread() override;

    // Registers name with the image file at path; the first path registered for a name wins.
    void addTexture(const QString& name, const QString& path);
    // A shared copy of the cached pixmap; null when absent or not decoded yet. A texture
    // asked for while not decoded yet is decoded next.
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
        QPixmap pixmap;              // null until decoded; its devicePixelRatio() is its file's scale
        qint64 bytes = 0;            // what it counts against the view's texture memory
        int scale = 0;               // the variant scale it was decoded for
        int position = 0;            // of its entry in pending
        quint64 scan = 0;            // the walk of the list that last tried it
        bool refused = false;        // skipped with a log line; not tried again until the next clear
        bool inFlight = false;       // its decode is on the pool
        SharedTextures::Held shared; // keeps the image shared with other views alive
        mutable bool wanted = false; // drawn while not decoded: listed in wanted
    };

    // What one decode gave.
    struct Decoded
    {
        QImage image;   // null when the file was not to be had
        QPixmap pixmap; // the image, made a pixmap on the loader thread
        qint64 bytes = 0;
        int fileScale = 1;    // the variant the image came from
        bool refused = false; // refused with a log line, rather than missing or undecodable
        bool retry = false;   // another view was to decode it and was stopped first, or refused it
        bool waited = false;  // another view's decode, delivered after this one waited for it
        SharedTextures::Held shared;
    };

    // How a launch meets the other views: it claims the file once its key is known, before
    // the header is read, so a view that takes another's image reads no header at all.
    struct Sharing
    {
        SharedTextures::Waiter waiter; // called with the outcome when another view decodes it
        // Held: the image is in held, within the budget; Waiting: another view decodes it;
        // Decode: the outcome is this view's own.
        SharedTextures::Claim claim = SharedTextures::Claim::Decode;
        SharedTextures::Held held;
    };

    // An image file whose header has been read and accepted, waiting to be decoded.
    struct Opened
    {
        std::unique_ptr<QFile> file;
        std::unique_ptr<QImageReader> reader;
        qint64 bytes = 0;
        int fileScale = 1;
        QString sharedKey; // the file's key among the images shared by the views
    };

    // One texture to decode, as the pass picked it.
    struct Job
    {
        QString name;
        QString path;
        quint64 generation = 0;
        int scale = 1;
        qint64 budget = 0;
        qint64 reserved = 0; // counted in reservedBytes until the result is stored
        bool urgent = false; // drawn while pending
        QString sharedKey;   // set when this view decodes the file for every view
    };

    // What one pass keeps between its items.
    struct Pass
    {
        quint64 generation = 0;
        quint64 rescans = 0;
        int index = 0;
        int inFlight = 0; // decodes not come back yet, this view's own or another's
        int onPool = 0;   // of those, the ones this view handed to the pool
        int completed = 0;
        bool revisit = false; // a result came back still to be decoded, behind the index
    };

    struct Finished
    {
        Job job;
        Decoded decoded;
    };

    // The next texture to decode, the drawn ones first, unless the loading was stopped;
    // marks it in flight. Called with mutex held.
    bool nextToLoad(Pass* pass, Job* job);
    // Whether texture is still to be decoded in the walk under way; called with mutex held.
    bool toLoad(const Texture& texture) const;
    // Reads the header of the texture's best file up to job.scale and hands its decode to
    // the pool; what cannot be decoded is stored at once. Called without mutex.
    void launch(Pass* pass, Job job);
    // An image another view decoded, as a decode of this one.
    static Decoded fromShared(const SharedTextures::Held& image, bool retry);
    // Hands a finished decode to the pass; from any thread.
    void deliver(Finished finished);
    // Moves the pass's finished decodes to done; with wait, waits for at least one.
    void collect(Pass* pass, std::vector<Finished>* done, bool wait);
    // Makes pixmaps of the finished decodes and puts them into the cache. Called without mutex.
    void storeAll(Pass* pass, std::vector<Finished>* done);
    // The texture whose 1x image is at path, from its best variant up to scale, unless it would
    // cost more than budget bytes; called without mutex.
    Decoded decode(const QString& path, int scale, qint64 budget) const;
    // Opens the best variant up to scale and reads its header into opened; a result with
    // no reader in opened is final (missing, refused). With sharing, a file another view
    // has or decodes is taken from it instead (sharing->claim). Called without mutex.
    Decoded open(const QString& path, int scale, qint64 budget, Opened* opened,
                 Sharing* sharing = nullptr) const;
    // One image file, whose pixels are fileScale times those of the 1x image.
    Decoded openFile(const QString& path, int fileScale, qint64 budget, Opened* opened,
                     Sharing* sharing) const;
    // Decodes an opened file, else the variants below it.
    Decoded read(Opened* opened, const QString& path, qint64 budget) const;
    // Puts a decode for scale into the cache unless the cache was cleared since decodedFor;
    // true when the texture is still to be decoded in this walk. Called with mutex held.
    bool store(const QString& name, quint64 decodedFor, int scale, Decoded decoded);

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
    // Guarded by mutex. The textures drawn while not decoded, decoded before the rest.
    mutable QVector<QString> wanted;
    // Guarded by mutex. Bumped at the start of every pass and every walk that starts over:
    // a texture tried in the walk under way is not tried again in it.
    quint64 scanSerial = 0;
    // Guarded by mutex. The bytes of the decodes on the pool, counted against the budget.
    qint64 reservedBytes = 0;
    // The pass's finished decodes, handed back by the pool.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::vector<Finished> finishedDecodes; // guarded by doneMutex
};

} // namespace marlu
