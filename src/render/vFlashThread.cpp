#include "render/vFlashThread.h"

#include "common/QtCompat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace marlu {

namespace {

constexpr qint64 kMaxTextureBytes = qint64(256) << 20; // what Qt 6 allows an image by default
constexpr auto kDisposeDelay = std::chrono::seconds(1); // lets the loader thread leave its finish code

// Set once the registry below has begun to go away; constant-initialised and trivially
// destructible, so it can be read during the whole of static destruction.
std::atomic_bool deleterRegistryGone{false};

// The deleter threads of dispose, kept so that process exit can end them: its destructor
// wakes the sleepers, joins them, and deletes the objects whose threads have not finished
// yet, so no delete ever runs after the statics are gone.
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
            unfinished.swap(waiting);
        }
        wake.notify_all();
        // No deleter is added once closing is set, so the list is stable here.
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
        waiting.push_back(thread);
    }

    // True when the caller now owns the deletion of thread.
    bool claim(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return takeWaiting(thread);
    }

    // Runs on the loader thread, inside its finished signal.
    void threadFinished(vFlashThread* thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || !takeWaiting(thread))
            return; // the destructor or dispose deletes it
        reapDone();
        deleters.emplace_back();
        auto self = std::prev(deleters.end());
        try {
            self->thread = std::thread([this, thread, self] { deleteLater(thread, self); });
        } catch (const std::exception& e) {
            // Without a deleter the object stays; deleting it here, inside its own finish, is not safe.
            deleters.erase(self);
            qInfo() << "[Flash]" << e.what();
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

    void deleteLater(vFlashThread* thread, std::list<Deleter>::iterator self)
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

    bool takeWaiting(vFlashThread* thread)
    {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (*it == thread) {
                waiting.erase(it);
                return true;
            }
        }
        return false;
    }

    void reapDone()
    {
        for (auto it = deleters.begin(); it != deleters.end();) {
            if (it->done) {
                it->thread.join(); // it has nothing left to do but return
                it = deleters.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool closing = false;
    std::vector<vFlashThread*> waiting;
    std::list<Deleter> deleters;
};

} // namespace

namespace {

// Holds mutex like QMutexLocker, counted in waiters while it waits for it.
class WaitingLocker
{
public:
    WaitingLocker(QMutex* mutex, std::atomic_int& waiters)
        : count(enter(waiters))
        , locker(mutex)
    {
        --count;
    }

private:
    static std::atomic_int& enter(std::atomic_int& waiters)
    {
        ++waiters;
        return waiters;
    }

    std::atomic_int& count;
    qtcompat::MutexLocker locker;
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
        if (!hookedToApplication && QCoreApplication::instance()) {
            qAddPostRoutine(&LiveLoaders::stopAllPasses);
            hookedToApplication = true;
        }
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
    // Runs while the application object is destroyed, before it is gone.
    static void stopAllPasses()
    {
        LiveLoaders& self = instance();
        std::lock_guard<std::mutex> lock(self.mutex); // a loader deleted meanwhile waits for it
        self.hookedToApplication = false;
        for (vFlashThread* thread : self.loaders)
            thread->endPassForExit();
    }

    std::mutex mutex;
    std::vector<vFlashThread*> loaders;
    bool hookedToApplication = false;
    bool hookedToExit = false;
};

} // namespace

vFlashThread::vFlashThread()
{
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
    WaitingLocker lock(&mutex, lockWaiters);
    if (textures.contains(name))
        return;
    textures.insert(name, QPixmap());
    pending.append(qMakePair(name, path));
}

QPixmap vFlashThread::getPixmap(const QString& name) const
{
    WaitingLocker lock(&mutex, lockWaiters);
    return textures.value(name);
}

void vFlashThread::startLoading()
{
    running = true;
    {
        WaitingLocker lock(&mutex, lockWaiters);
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
    WaitingLocker lock(&mutex, lockWaiters);
    pending.clear();
    textures = QHash<QString, QPixmap>();
    ++generation;
}

void vFlashThread::run()
{
    QMutexLocker lock(&mutex);
    quint64 seen = generation;
    for (int index = 0;; ++index) {
        if (generation != seen) {
            seen = generation;
            index = 0;
        }
        if (!running || index >= pending.size()) {
            passActive = false;
            return;
        }
        const QPair<QString, QString> entry = pending.at(index);
        loadOne(entry.first, entry.second);
        lock.unlock();
        while (lockWaiters.load() > 0)
            QThread::yieldCurrentThread();
        lock.relock();
    }
}

void vFlashThread::loadOne(const QString& name, const QString& path)
{
    if (name.isEmpty() || path.isEmpty())
        return;
    const auto it = textures.constFind(name);
    if (it == textures.constEnd() || !it->isNull())
        return;
    try {
        // One reader for the size check and the decode: the same detection as QImage(path),
        // and the file is opened once.
        qtcompat::admitDecodedImages(kMaxTextureBytes);
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() * 4 > kMaxTextureBytes) {
            qInfo().noquote() << "[Flash]"
                              << QStringLiteral("%1 is %2x%3 pixels, too large to decode; skipped")
                                     .arg(path)
                                     .arg(size.width())
                                     .arg(size.height());
            return;
        }
        QImage image = reader.read();
        // A stop asked for during the decode clears the cache as soon as this item is done,
        // so the pixmap would only be dropped; skipping it also keeps an exiting host's
        // loader off the GUI platform while the application object goes away.
        if (image.isNull() || !running)
            return;
        textures[name] = QPixmap::fromImage(std::move(image));
    } catch (const std::exception& e) {
        qInfo() << "[Flash]" << e.what();
    }
}

void vFlashThread::dispose(vFlashThread* thread)
{
    if (!thread)
        return;
    // Nothing reads this cache any more; the pass may end at its next item.
    thread->running = false;
    if (!thread->isRunning() || deleterRegistryGone) {
        // isRunning() is already false while the thread runs its finish code.
        thread->wait();
        delete thread;
        return;
    }
    DeleterRegistry& registry = DeleterRegistry::instance();
    registry.enlist(thread);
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
