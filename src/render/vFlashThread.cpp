// SPDX-License-Identifier: MIT
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarLimits.h>

#include "common/ApplicationTeardown.h"
#include "common/Logging.h"
#include "common/QtCompat.h"
#include "common/RegularFile.h"
#include "render/DecodePool.h"
#include "render/TextureLimits.h"
#include "render/TextureVariants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace marlu {

// How a loader ends. A player disposes of its loader without waiting for it (dispose): an
// idle loader is deleted at once, one in a pass is deleted by a deleter thread about a second
// after the pass has finished (DeleterRegistry). A host may also leave while passes run, so at
// exit everything still under way is ended before what it needs is gone: the application's
// teardown, and std::exit, stop every live pass (LiveLoaders); the registry's destructor ends
// its deleters and deletes the loaders they had not deleted yet.
//
// Locks: LiveLoaders::mutex, DeleterRegistry::mutex and each loader's own mutex are taken
// with none of the others held. Two places wait for another thread with a lock held
// (LiveLoaders::stopAllPasses, DeleterRegistry::joinDoneDeleters); each says why that thread
// never needs the lock.
namespace {

constexpr auto kDisposeDelay = std::chrono::seconds(1); // lets the loader thread leave its finish code

// Set once the registry below has begun to go away; constant-initialised and trivially
// destructible, so it can be read during the whole of static destruction.
std::atomic_bool deleterRegistryGone{false};

// The deleter threads of dispose, kept so that process exit can end them: its destructor
// wakes the sleepers, joins them, and deletes the loaders whose threads have not finished
// yet, so no delete ever runs after the statics are gone.
//
// A loader that dispose found running is enlisted, then claimed by exactly one of: dispose
// itself (the thread finished meanwhile), its finish functor (which hands it to a deleter
// thread) or the destructor. Whoever claims it deletes it once its thread has ended.
//
// The registry is alive whenever a finish functor runs: dispose creates it before it connects
// the functor, and its destructor cannot return while a functor still runs. For a loader
// still enlisted, the destructor waits for the thread, and QThread::wait returns only after
// the finished signal, functor included, has been delivered; a loader the functor claimed
// has a deleter, which the destructor joins and which waits for the thread the same way.
class DeleterRegistry
{
public:
    static DeleterRegistry& instance()
    {
        static DeleterRegistry registry;
        return registry;
    }

    ~DeleterRegistry()
    {
        std::vector<vFlashThread*> unfinished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            deleterRegistryGone = true;
            unfinished.swap(enlisted);
        }
        wake.notify_all();
        // No deleter is added once closing is set, so the list is stable here. The joins and
        // waits run without the lock, which the deleters and the finish functors still take.
        for (Deleter& deleter : deleters)
            deleter.thread.join();
        for (vFlashThread* thread : unfinished) {
            thread->wait();
            delete thread;
        }
    }

    // dispose found the thread running: it is deleted later by whoever claims it first.
    void enlist(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        enlisted.push_back(thread);
    }

    // True when the caller now owns the deletion of thread.
    bool claim(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return takeEnlisted(thread);
    }

    // The finish functor: runs on the loader thread, inside its finished signal.
    void threadFinished(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || !takeEnlisted(thread))
            return; // the destructor or dispose deletes it
        joinDoneDeleters();
        deleters.emplace_back();
        auto self = std::prev(deleters.end());
        try {
            // The new thread touches its node only under the lock, so not before this
            // assignment is done.
            self->thread = std::thread([this, thread, self] { deleteAfterDelay(thread, self); });
        } catch (const std::exception& e) {
            // Without a deleter the object stays; deleting it here, inside its own finish, is not safe.
            deleters.erase(self);
            qCInfo(lcRezuvRender) << "[Flash]" << e.what();
        }
    }

private:
    struct Deleter
    {
        std::thread thread;
        bool done = false; // guarded by mutex
    };

    DeleterRegistry()
    {
        // Constructs Qt's image plugin loader before this registry, so that it is destroyed
        // after it: a pass that the destructor waits for may still be decoding.
        QImageReader::supportedImageFormats();
    }

    // The body of a deleter thread: sleeps (woken early by the destructor), then deletes
    // thread once it has ended and marks its own node done.
    void deleteAfterDelay(vFlashThread* thread, std::list<Deleter>::iterator self)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, kDisposeDelay, [this] { return closing; });
        }
        // finished is emitted while the thread is still in its finish code.
        thread->wait();
        delete thread;
        std::lock_guard<std::mutex> lock(mutex);
        self->done = true;
    }

    bool takeEnlisted(vFlashThread* thread)
    {
        for (auto it = enlisted.begin(); it != enlisted.end(); ++it) {
            if (*it == thread) {
                enlisted.erase(it);
                return true;
            }
        }
        return false;
    }

    // Joins and forgets the deleters that have deleted their loader; called with mutex held.
    // This join cannot deadlock on mutex: a deleter marks itself done under it as its very
    // last step, so once the mark is seen it only has to return.
    void joinDoneDeleters()
    {
        for (auto it = deleters.begin(); it != deleters.end();) {
            if (it->done) {
                it->thread.join();
                it = deleters.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool closing = false;
    std::vector<vFlashThread*> enlisted;
    // A list, because each deleter thread holds an iterator to its own node until it ends:
    // a list's iterators stay valid while other nodes are added and erased, a vector's do not.
    std::list<Deleter> deleters;
};

// The loaders alive in the process. A pass converts images into pixmaps, which needs the
// application object: a host that returns from main while a view still decodes (a view whose
// deferred delete never ran, say) would have the pass convert after the application is gone.
// So the application's teardown first stops every pass and waits for it.
class LiveLoaders
{
public:
    static LiveLoaders& instance()
    {
        static LiveLoaders* loaders = new LiveLoaders; // never destroyed: loaders may outlive statics
        return *loaders;
    }

    void add(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        loaders.push_back(thread);
        hookApplicationTeardown(hookedToApplication, &LiveLoaders::stopAllPasses);
        // std::exit skips the application's teardown; the statics Qt set up before this
        // are destroyed after this handler runs.
        if (!hookedToExit) {
            std::atexit(&LiveLoaders::stopAllPasses);
            hookedToExit = true;
        }
    }

    void remove(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        loaders.erase(std::remove(loaders.begin(), loaders.end(), thread), loaders.end());
    }

private:
    // Runs while the application object is destroyed, before it is gone, and at std::exit.
    // It waits for every pass with mutex held, so that no loader leaves the list (and is
    // freed) while it is stopped: a loader deleted meanwhile waits in remove, still whole.
    // This cannot deadlock: a pass takes only its loader's own mutex, and its finish code
    // only the registry's, under which it joins only deleters that are done deleting; a
    // deleter still waiting in remove is never waited for.
    static void stopAllPasses()
    {
        LiveLoaders& self = instance();
        std::lock_guard<std::mutex> lock(self.mutex);
        self.hookedToApplication = false;
        for (vFlashThread* thread : self.loaders)
            thread->endPassForExit();
    }

    std::mutex mutex;
    std::vector<vFlashThread*> loaders;
    std::atomic_bool hookedToApplication{false}; // changed under mutex
    bool hookedToExit = false;
};

} // namespace

vFlashThread::vFlashThread()
{
    // The pool is made before the exit is hooked, so that it is destroyed after the passes end.
    DecodePool::instance();
    LiveLoaders::instance().add(this);
}

vFlashThread::~vFlashThread()
{
    LiveLoaders::instance().remove(this);
}

void vFlashThread::endPassForExit()
{
    running = false;
    wait();
}

void vFlashThread::addTexture(const QString& name, const QString& path)
{
    if (name.isEmpty() || path.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    if (textures.contains(name))
        return;
    Texture texture;
    texture.position = pending.size();
    textures.insert(name, texture);
    pending.append(qMakePair(name, path));
}

QPixmap vFlashThread::getPixmap(const QString& name) const
{
    QMutexLocker lock(&mutex);
    const auto it = textures.constFind(name);
    if (it == textures.constEnd())
        return QPixmap();
    if (it->pixmap.isNull() && !it->refused && !it->wanted) {
        // Drawn while pending: the pass takes it before the rest of the list.
        it->wanted = true;
        wanted.append(name);
    }
    return it->pixmap;
}

void vFlashThread::startLoading()
{
    running = true;
    {
        QMutexLocker lock(&mutex);
        if (passActive)
            return; // that pass reads running and pending again before every item
        passActive = true;
    }
    // The previous pass may have decided to end and still be leaving run(); start() is
    // ignored until it has.
    wait();
    start(QThread::InheritPriority);
    // Not running right after start() means that no pass is under way: either it has ended
    // already or the thread could not be created (Qt has logged that), and then nothing else
    // would ever clear the flag.
    if (!isRunning())
        passActive = false;
}

void vFlashThread::stopLoading()
{
    running = false;
    QMutexLocker lock(&mutex);
    pending.clear();
    textures = QHash<QString, Texture>();
    wanted.clear();
    heldBytes = 0;
    ++generation;
}

void vFlashThread::setDevicePixelRatio(qreal ratio)
{
    const int scale = textureVariantScale(ratio);
    if (scale == variantScale)
        return; // every paint asks: the usual answer takes no lock
    {
        QMutexLocker lock(&mutex);
        variantScale = scale;
        ++rescans;
        for (Texture& texture : textures)
            texture.refused = false; // what did not fit at one scale may at another
        if (pending.isEmpty())
            return;
    }
    startLoading();
}

// A pass picks the textures in order (the drawn ones first), reads each header on this
// thread, in list order, so that the budget and the log lines of what is refused come in the
// order of the list (an image another view decodes is refused when it comes, if it does not
// fit), and hands the decode to the pool. It starts with one decode on the pool
// and allows one more for each that has come back, up to the pool's size: the first
// textures, which the first frames need, do not share the cores with the rest, and a stop
// soon after the start drops one decode rather than a core's worth. It ends when nothing is
// left to pick and nothing is on the pool, so the object outlives every decode it handed out.
void vFlashThread::run()
{
    Pass pass;
    {
        QMutexLocker lock(&mutex);
        pass.generation = generation;
        pass.rescans = rescans;
        ++scanSerial;
    }
    const int poolSize = DecodePool::instance().threadCount();
    std::vector<Finished> finished;
    for (;;) {
        // What came back meanwhile is stored (and handed to the views waiting for it) before
        // the next header is read.
        collect(&pass, &finished, false);
        storeAll(&pass, &finished);
        Job job;
        bool picked = false;
        {
            QMutexLocker lock(&mutex);
            if (generation != pass.generation || rescans != pass.rescans) {
                pass.generation = generation;
                pass.rescans = rescans;
                pass.index = 0;
                ++scanSerial;
            }
            const int window = std::max(1, std::min(pass.completed, poolSize));
            // Waiting for another view's decode takes no thread, so only this view's own count.
            picked = pass.onPool < window && nextToLoad(&pass, &job);
            if (!picked && pass.inFlight == 0) {
                passActive = false;
                return;
            }
        }
        if (picked)
            launch(&pass, std::move(job));
        else
            collect(&pass, &finished, true);
    }
}

bool vFlashThread::toLoad(const Texture& texture) const
{
    return !texture.inFlight && !texture.refused && texture.scan != scanSerial
           && (texture.pixmap.isNull() || texture.scale != variantScale);
}

bool vFlashThread::nextToLoad(Pass* pass, Job* job)
{
    if (!running)
        return false;
    auto take = [this, pass, job](Texture& texture, const QPair<QString, QString>& entry, bool urgent) {
        texture.inFlight = true;
        texture.scan = scanSerial;
        job->name = entry.first;
        job->path = entry.second;
        job->generation = pass->generation;
        job->scale = variantScale;
        // The pixmap that a new one replaces gives its bytes back.
        job->budget = RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView) - heldBytes - reservedBytes
                      + texture.bytes;
        job->urgent = urgent;
        return true;
    };
    while (!wanted.isEmpty()) {
        const auto it = textures.find(wanted.takeFirst());
        if (it == textures.end())
            continue;
        it->wanted = false;
        if (toLoad(*it))
            return take(*it, pending.at(it->position), true);
    }
    for (int round = 0; round < 2; ++round) {
        for (; pass->index < pending.size(); ++pass->index) {
            const QPair<QString, QString>& candidate = pending.at(pass->index);
            if (candidate.first.isEmpty() || candidate.second.isEmpty())
                continue;
            const auto it = textures.find(candidate.first);
            if (it != textures.end() && toLoad(*it))
                return take(*it, candidate, false);
        }
        if (!pass->revisit)
            break;
        pass->revisit = false;
        pass->index = 0;
    }
    return false;
}

void vFlashThread::launch(Pass* pass, Job job)
{
    auto opened = std::make_shared<Opened>();
    // Another view may hold the same file decoded, or be decoding it: then this one takes
    // its image. Its bytes count for this view too: they are what it costs if the others go.
    Sharing sharing;
    sharing.waiter = [this, job](const SharedTextures::Held& image, bool retry) {
        Decoded decoded = fromShared(image, retry);
        decoded.waited = true;
        deliver(Finished{job, std::move(decoded)});
    };
    Decoded unopened = open(job.path, job.scale, job.budget, opened.get(), &sharing);
    if (sharing.claim == SharedTextures::Claim::Waiting) {
        ++pass->inFlight;
        return; // the decoding view delivers it
    }
    if (!opened->reader) {
        Decoded outcome = sharing.claim == SharedTextures::Claim::Held ? fromShared(sharing.held, false)
                                                                       : std::move(unopened);
        QMutexLocker lock(&mutex);
        pass->revisit = store(job.name, job.generation, job.scale, std::move(outcome)) || pass->revisit;
        return;
    }
    {
        QMutexLocker lock(&mutex);
        job.reserved = opened->bytes;
        reservedBytes += job.reserved;
    }
    ++pass->inFlight;
    job.sharedKey = opened->sharedKey;
    ++pass->onPool;
    const bool urgent = job.urgent;
    // The object outlives the job: its pass does not end before every job has come back.
    // The file and its reader were made on this thread and are used by one thread at a time,
    // handed over through the pool's lock; none has signals or an event loop to care.
    DecodePool::instance().run(
        [this, opened, job]() mutable {
            // A stopped loader would drop the image: a queued decode is not even begun.
            Decoded result = running ? read(opened.get(), job.path, job.budget) : Decoded();
            opened.reset();
            deliver(Finished{std::move(job), std::move(result)});
        },
        urgent);
}

vFlashThread::Decoded vFlashThread::fromShared(const SharedTextures::Held& image, bool retry)
{
    Decoded decoded;
    decoded.retry = retry;
    if (image) {
        decoded.pixmap = image->pixmap;
        decoded.bytes = image->bytes;
        decoded.shared = image;
    }
    return decoded;
}

void vFlashThread::deliver(Finished finished)
{
    std::lock_guard<std::mutex> lock(doneMutex);
    finishedDecodes.push_back(std::move(finished));
    // Under the lock: once it is released the pass may end and the object go.
    doneChanged.notify_one();
}

void vFlashThread::collect(Pass* pass, std::vector<Finished>* done, bool wait)
{
    std::unique_lock<std::mutex> lock(doneMutex);
    if (wait)
        doneChanged.wait(lock, [this] { return !finishedDecodes.empty(); });
    std::vector<Finished> arrived;
    arrived.swap(finishedDecodes);
    lock.unlock();
    pass->inFlight -= int(arrived.size());
    pass->completed += int(arrived.size());
    for (Finished& item : arrived) {
        pass->onPool -= item.job.sharedKey.isEmpty() ? 0 : 1;
        done->push_back(std::move(item));
    }
}

void vFlashThread::storeAll(Pass* pass, std::vector<Finished>* done)
{
    if (done->empty())
        return;
    for (Finished& item : *done) {
        // The pixmap is made here, on the loader thread, as the cache has always received
        // it: the pool only decodes QImages, which any thread may. Making a pixmap off the GUI
        // thread is safe where the platform reports ThreadedPixmaps (the raster platforms:
        // xcb, offscreen, Windows, macOS); one loader thread per view does it, never the
        // pool, so it stays what it was before the pool. A stop asked for during the decode clears the
        // cache, so the pixmap would only be dropped; skipping it also keeps an exiting
        // host's loader off the GUI platform while the application object goes away.
        Decoded& decoded = item.decoded;
        if (item.job.sharedKey.isEmpty())
            continue; // delivered by the view that decoded it
        const bool stopped = !running;
        if (!decoded.image.isNull() && !stopped) {
            try {
                decoded.pixmap = QPixmap::fromImage(std::move(decoded.image));
                decoded.pixmap.setDevicePixelRatio(decoded.fileScale); // drawn at the size of the 1x image
            } catch (const std::exception& e) {
                qCInfo(lcRezuvRender) << "[Flash]" << e.what();
                decoded.pixmap = QPixmap();
            }
        }
        decoded.image = QImage();
        // The views waiting for this file get it, or decode it themselves if this one was
        // stopped before it had it.
        const bool retry = stopped && decoded.pixmap.isNull();
        decoded.shared = SharedTextures::instance().publish(item.job.sharedKey, decoded.pixmap, decoded.bytes,
                                                            retry);
    }
    QMutexLocker lock(&mutex);
    for (Finished& item : *done) {
        reservedBytes -= item.job.reserved;
        if (store(item.job.name, item.job.generation, item.job.scale, std::move(item.decoded)))
            pass->revisit = true;
    }
    lock.unlock();
    done->clear();
}

namespace {

// When the open file was last modified, as the system keeps it. Read from the descriptor: a
// QDateTime would be local time, whose conversion goes through the C library's time zone
// state, which is not safe to touch from several threads.
qint64 modificationStamp(QFile& file)
{
#ifdef Q_OS_UNIX
    struct stat status;
    if (::fstat(file.handle(), &status) != 0)
        return -1;
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
#else
    return file.fileTime(QFileDevice::FileModificationTime).toUTC().toMSecsSinceEpoch();
#endif
}

// Why a texture of bytes is refused by a view that has less room left.
QString overBudget(qint64 bytes)
{
    return QStringLiteral("needs %1 bytes, past the texture memory of its view (%2 bytes)")
        .arg(bytes)
        .arg(RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView));
}

// The reader of every texture decode: the one place for the options a reader is given.
void prepareReader(QImageReader& reader, QIODevice* file)
{
    qtcompat::admitDecodedImages(kMaxTextureBytes);
    reader.setDevice(file);
}

} // namespace

vFlashThread::Decoded vFlashThread::decode(const QString& path, int scale, qint64 budget) const
{
    Opened opened;
    Decoded decoded = open(path, scale, budget, &opened);
    return opened.reader ? read(&opened, path, budget) : decoded;
}

vFlashThread::Decoded vFlashThread::open(const QString& path, int scale, qint64 budget, Opened* opened,
                                         Sharing* sharing) const
{
    // The best variant there is, else the 1x image; a variant that cannot be had (most often
    // there is none) leaves the texture to the next one down.
    for (int variant = scale; variant > 1; --variant) {
        openFile(textureVariantPath(path, variant), variant, budget, opened, sharing);
        if (opened->reader || (sharing && sharing->claim != SharedTextures::Claim::Decode))
            return Decoded();
    }
    return openFile(path, 1, budget, opened, sharing);
}

vFlashThread::Decoded vFlashThread::openFile(const QString& path, int fileScale, qint64 budget,
                                             Opened* opened, Sharing* sharing) const
{
    Decoded refused;
    refused.refused = true;
    auto skip = [&path, &refused](const QString& why) {
        qCInfo(lcRezuvRender).noquote()
            << "[Flash]" << path + QStringLiteral(" ") + why + QStringLiteral("; skipped");
        return refused;
    };
    try {
        auto file = std::make_unique<QFile>();
        switch (openRegularFile(*file, path)) {
        case RegularFileOpen::Opened: break;
        case RegularFileOpen::Unreadable: return Decoded();
        case RegularFileOpen::NotRegular: return skip(QStringLiteral("is not a regular file"));
        }
        const QString sharedKey = SharedTextures::key(path, file->size(), modificationStamp(*file),
                                                      fileScale);
        bool decodesForAll = false;
        if (sharing) {
            sharing->claim = SharedTextures::instance().claim(sharedKey, &sharing->held, sharing->waiter);
            decodesForAll = sharing->claim == SharedTextures::Claim::Decode;
            if (sharing->claim == SharedTextures::Claim::Waiting)
                return Decoded();
            if (sharing->claim == SharedTextures::Claim::Held) {
                const qint64 bytes = sharing->held->bytes;
                if (bytes <= budget)
                    return Decoded();
                sharing->claim = SharedTextures::Claim::Decode; // refused here, as its header would be
                sharing->held.reset();
                return skip(overBudget(bytes));
            }
        }
        // Unless this view gets as far as the decode, the views waiting for the file read it
        // themselves: what it refuses may fit in theirs.
        auto releaseWaiters = qScopeGuard([&] {
            if (decodesForAll && !opened->reader)
                SharedTextures::instance().publish(sharedKey, QPixmap(), 0, true);
        });
        // The format is detected from the content; one reader serves the checks and the decode.
        auto reader = std::make_unique<QImageReader>();
        prepareReader(*reader, file.get());
        if (!reader->canRead())
            return Decoded(); // not an image: unreadable, like a missing file
        // Asked before the size: a handler may no longer recognise its file once it has read
        // the header, and then reports no format at all.
        const QByteArray format = reader->format();
        const QSize size = reader->size();
        if (!size.isValid() && reader->supportsOption(QImageIOHandler::Size))
            return Decoded(); // the decoder refuses its own header: undecodable
        if (!size.isValid() || !headerBindsSize(format))
            return skip(QStringLiteral("is an image whose size is not known before it is decoded"));
        const qint64 bytes = decodedTextureBytes(size, reader->imageFormat());
        if (bytes > kMaxTextureBytes)
            return skip(
                QStringLiteral("is %1x%2 pixels, too large to decode").arg(size.width()).arg(size.height()));
        if (bytes > budget)
            return skip(overBudget(bytes));
        opened->file = std::move(file);
        opened->reader = std::move(reader);
        opened->bytes = bytes;
        opened->fileScale = fileScale;
        opened->sharedKey = sharedKey;
    } catch (const std::exception& e) {
        qCInfo(lcRezuvRender) << "[Flash]" << e.what();
    }
    return Decoded();
}

vFlashThread::Decoded vFlashThread::read(Opened* opened, const QString& path, qint64 budget) const
{
    Decoded decoded;
    try {
        decoded.image = opened->reader->read();
        decoded.bytes = opened->bytes;
        decoded.fileScale = opened->fileScale;
    } catch (const std::exception& e) {
        qCInfo(lcRezuvRender) << "[Flash]" << e.what();
        decoded = Decoded();
    }
    const int fileScale = opened->fileScale;
    opened->reader.reset();
    opened->file.reset();
    if (decoded.image.isNull() && fileScale > 1 && running)
        return decode(path, fileScale - 1, budget); // a variant that does not decode: the next one down
    return decoded;
}

bool vFlashThread::store(const QString& name, quint64 decodedFor, int scale, Decoded decoded)
{
    // A clear since the decode began has dropped the entry, or made a new one for another file.
    if (generation != decodedFor)
        return false;
    const auto it = textures.find(name);
    if (it == textures.end())
        return false;
    it->inFlight = false;
    const qint64 room = RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView) - heldBytes
                        - reservedBytes + it->bytes;
    if (decoded.retry || (decoded.waited && !decoded.pixmap.isNull() && decoded.bytes > room)) {
        // The view that was to decode it was stopped or refused it, or its image does not fit
        // here: this walk tries it again, and then reads or refuses the file itself.
        it->scan = 0;
    } else if (decoded.refused) {
        it->refused = true; // said once; the next clear or change of scale gives it another chance
    } else if (!decoded.pixmap.isNull()) {
        heldBytes += decoded.bytes - it->bytes;
        it->pixmap = std::move(decoded.pixmap);
        it->shared = std::move(decoded.shared);
        it->bytes = decoded.bytes;
        it->scale = scale;
    } else if (!it->pixmap.isNull()) {
        it->scale = scale; // the file went away: the image held stays, and is not asked for again
    }
    return toLoad(*it);
}

void vFlashThread::dispose(vFlashThread* thread)
{
    if (!thread)
        return;
    // Nothing reads this cache any more; the pass may end at its next item.
    thread->running = false;
    if (!thread->isRunning() || deleterRegistryGone) {
        // isRunning() is already false while the thread runs its finish code. A registry that
        // is going away takes no more loaders, so at that point the wait happens here.
        thread->wait();
        delete thread;
        return;
    }
    DeleterRegistry& registry = DeleterRegistry::instance();
    registry.enlist(thread);
    // Connected only now that the registry exists, which outlives the functor (see there).
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { DeleterRegistry::instance().threadFinished(thread); },
        Qt::DirectConnection);
    // The thread may have finished before the connection was made; then nobody else will claim it.
    if (!thread->isRunning() && registry.claim(thread)) {
        thread->wait();
        delete thread;
    }
}

} // namespace marlu
