// SPDX-License-Identifier: MIT
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarLimits.h>

#include "common/Logging.h"
#include "common/QtCompat.h"
#include "common/RegularFile.h"
#include "render/DecodePool.h"
#include "render/SharedTextures.h"
#include "render/TextureLimits.h"
#include "render/TextureVariants.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace marlu {

namespace {

constexpr QImage::Format kTextureFormat =
    QImage::Format_ARGB32_Premultiplied; // what the raster engine draws fastest

// One registered texture.
struct Entry
{
    QString path;
    QImage image;                // null until decoded; its devicePixelRatio() is its file's scale
    qint64 bytes = 0;            // what it counts against the view's texture memory
    int scale = 0;               // the variant scale it was decoded for
    quint64 scan = 0;            // the walk of the list that last tried it
    bool refused = false;        // skipped with a log line; not tried again until the next clear
    bool inFlight = false;       // its header is being read, or its decode is on the pool
    bool wanted = false;         // asked for while not decoded: listed in State::wanted
    bool missing = false;        // the last try found no file
    bool missingSaid = false;    // logged as missing; said once until the next clear
    SharedTextures::Held shared; // keeps the image shared with other views alive
};

// What one decode gave.
struct Decoded
{
    QImage image; // null when the file was not to be had
    qint64 bytes = 0;
    bool refused = false; // refused with a log line, rather than missing or undecodable
    bool missing = false; // there is no file at the path
    bool retry = false;   // another view was to decode it and was stopped first, or refused it
    bool waited = false;  // another view's decode, delivered after this one waited for it
    SharedTextures::Held shared;
};

// An image file whose header has been read and accepted, waiting to be decoded. The file and
// its reader are used by one thread at a time, handed over through the pool's lock; neither
// has signals or an event loop to care which, and the file belongs to no thread.
struct Opened
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<QImageReader> reader;
    qint64 bytes = 0;
    int fileScale = 1;
    QString sharedKey; // the file's key among the images shared by the views
};

// How an open meets the other views: it claims the file once its key is known, before the
// header is read, so a view that takes another's image reads no header at all.
struct Sharing
{
    SharedTextures::Waiter waiter; // called with the outcome when another view decodes it
    // Held: the image is in held, within the budget; Waiting: another view decodes it;
    // Decode: the outcome is this view's own.
    SharedTextures::Claim claim = SharedTextures::Claim::Decode;
    SharedTextures::Held held;
};

// One texture to load, as the pass picked it.
struct Job
{
    int entry = -1; // in State::entries of generation
    QString path;
    quint64 generation = 0;
    int scale = 1;
    qint64 budget = 0;
    qint64 reserved = 0; // counted in reservedBytes until the result is stored
    bool urgent = false; // asked for while pending
    bool missingSaid = false;
    bool own = false; // decoded by this view on the pool, rather than taken from another
};

// The stamp of an open file, read from its descriptor. Not through QDateTime: local time goes
// through the C library's time zone state, which is not safe to touch from several threads.
FileStamp fileStamp(QFile& file)
{
    FileStamp stamp;
    stamp.size = file.size();
#ifdef Q_OS_UNIX
    struct stat status;
    if (::fstat(file.handle(), &status) == 0) {
        stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        stamp.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        stamp.device = quint64(status.st_dev);
        stamp.inode = quint64(status.st_ino);
    }
#else
    stamp.modifiedNs = file.fileTime(QFileDevice::FileModificationTime).toUTC().toMSecsSinceEpoch() * 1000000;
    stamp.changedNs = file.fileTime(QFileDevice::FileMetadataChangeTime).toUTC().toMSecsSinceEpoch()
                      * 1000000;
#endif
    return stamp;
}

// Why a texture of bytes is refused by a view that has less room left.
QString overBudget(qint64 bytes)
{
    return QStringLiteral("needs %1 bytes, past the texture memory of its view (%2 bytes)")
        .arg(bytes)
        .arg(RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView));
}

// image in kTextureFormat, with its device pixel ratio. Qt splits a conversion of 128 KiB or
// more over its global QThreadPool, which from a decode would put the work of one texture on
// threads outside the decode pool, past its size; so the rows are converted in bands below that.
QImage toTextureFormat(QImage image)
{
    if (image.format() == kTextureFormat)
        return image;
    if (image.format() == QImage::Format_RGB32) {
        image.reinterpretAsFormat(kTextureFormat); // opaque 0xffRRGGBB is premultiplied already
        return image;
    }
    QImage converted(image.size(), kTextureFormat);
    if (converted.isNull())
        return converted;
    converted.setDevicePixelRatio(image.devicePixelRatio());
    constexpr qsizetype kBandBytes = qsizetype(60) << 10; // under the 128 KiB at which Qt splits
    const qsizetype rowBytes = std::max<qsizetype>(image.bytesPerLine(), converted.bytesPerLine());
    const int bandRows = int(std::max<qsizetype>(1, kBandBytes / rowBytes));
    const uchar* source = image.constBits();
    for (int y = 0; y < image.height(); y += bandRows) {
        const int rows = std::min(bandRows, image.height() - y);
        QImage band(source + qsizetype(y) * image.bytesPerLine(), image.width(), rows, image.bytesPerLine(),
                    image.format());
        band.setColorTable(image.colorTable());
        const QImage done = band.convertToFormat(kTextureFormat);
        for (int row = 0; row < rows; ++row)
            std::copy_n(done.constScanLine(row), converted.bytesPerLine(), converted.scanLine(y + row));
    }
    return converted;
}

// An image another view decoded, as a decode of this one.
Decoded fromShared(const SharedTextures::Held& image, bool retry)
{
    Decoded decoded;
    decoded.retry = retry;
    if (image) {
        decoded.image = image->image;
        decoded.bytes = image->bytes;
        decoded.shared = image;
    }
    return decoded;
}

} // namespace

struct vFlashThread::State : std::enable_shared_from_this<State>
{
    // The bookkeeping of the pass under way; one pass at a time.
    struct Pass
    {
        bool active = false;  // from the start request until nothing is left to pick or on its way
        bool opening = false; // a header is being read: the headers are read one at a time
        quint64 generation = 0;
        quint64 rescans = 0;
        int index = 0;
        int inFlight = 0; // loads not come back yet, this view's own or another's
        int onPool = 0;   // of those, the decodes this view handed to the pool
        int completed = 0;
        bool revisit = false; // a result came back still to be decoded, behind the index
    };

    // Picks the next texture and hands the reading of its header to the pool, unless a header
    // is being read or the window of decodes is full; ends the pass when nothing is left to
    // pick or on its way. Called without mutex.
    void pump();
    // The next texture to load, the ones asked for first, unless the loading was stopped;
    // marks it in flight. Called with mutex held.
    bool nextToLoad(Job* job);
    // Whether entry is still to be loaded in the walk under way; called with mutex held.
    bool toLoad(const Entry& entry) const;
    // The job that reads the header of the best file of job's texture and hands its decode to
    // the pool; what cannot be decoded is stored at once.
    void openJob(Job job);
    // The job that decodes an opened file, then publishes and stores the outcome.
    void decodeJob(const Job& job, Opened* opened);
    // A load that has come back: stores it and goes on with the pass. Called without mutex.
    void finish(const Job& job, Decoded decoded);
    // Puts a load into the cache unless the cache was cleared since it began; true when the
    // texture is still to be loaded in this walk. Called with mutex held.
    bool store(const Job& job, Decoded decoded);
    // The image of entry, which is then decoded next if it is pending. Called with mutex held.
    QImage imageOf(int entry);

    // The texture whose 1x image is at path, from its best variant up to scale, unless it would
    // cost more than budget bytes; called without mutex.
    Decoded decode(const QString& path, int scale, qint64 budget);
    // Opens the best variant up to scale and reads its header into opened; a result with no
    // reader in opened is final (missing, refused). With sharing, a file another view has or
    // decodes is taken from it instead (sharing->claim). Called without mutex.
    Decoded open(const QString& path, int scale, qint64 budget, Opened* opened, Sharing* sharing = nullptr,
                 bool missingSaid = true);
    // One image file, whose pixels are fileScale times those of the 1x image.
    Decoded openFile(const QString& path, int fileScale, qint64 budget, Opened* opened, Sharing* sharing,
                     bool missingSaid);
    // Decodes an opened file, else the variants below it.
    Decoded read(Opened* opened, const QString& path, qint64 budget);
    // Calls the missing notifier when a store has found a file missing since the last call.
    // Called without mutex.
    void tellMissing();
    // Whether loading may go on: not stopped, and the pool not ending its work.
    bool live() const { return running && !DecodePool::instance().ending(); }

    const int poolSize = DecodePool::instance().threadCount();
    std::atomic_bool running{false}; // loading may go on: set by startLoading, cleared by stopLoading
    // Written under mutex, read without it by the paint-time test. The variant scale that the
    // view's device pixel ratio asks for.
    std::atomic_int variantScale{1};

    mutable std::mutex mutex; // guards everything below; never held while reading a file or calling out
    std::condition_variable passEnded;
    std::vector<Entry> entries; // in registration order, one per name
    QHash<QString, int> byName; // of entries
    std::vector<int> handles;   // per addTexture() call: its entry, -1 for an ignored call
    std::deque<int> wanted;     // entries asked for while pending, loaded before the rest
    // The bytes of every image in entries, bounded by the limit TextureBytesPerView: the
    // decoded images of a view stay within it, whatever the package.
    qint64 heldBytes = 0;
    // The bytes of the decodes on the pool, counted against the budget.
    qint64 reservedBytes = 0;
    // Bumped by every clear, so that a pass which outlives a clear starts over at the first
    // entry of the new list instead of at its old index, and drops what it decoded for the old.
    quint64 generation = 0;
    // Bumped by a change of scale, so that a pass under way looks at every entry again; what
    // it has decoded stays valid.
    quint64 rescans = 0;
    // Bumped at the start of every pass and every walk that starts over: a texture tried in
    // the walk under way is not tried again in it.
    quint64 scanSerial = 0;
    Pass pass;
    bool missingUntold = false; // a store found a file missing; tellMissing() has not called out yet

    // Its own lock, so that the notifier is called without mutex and is never called again
    // once setMissingNotifier() has replaced it.
    std::mutex notifierMutex;
    std::function<void()> missingNotifier;
};

vFlashThread::vFlashThread()
    : state(std::make_shared<State>())
{
    // Process-wide, so set here, on the GUI thread, and never by a decode.
    qtcompat::admitDecodedImages(kMaxTextureBytes);
    DecodePool::instance().hookApplicationTeardown();
}

vFlashThread::~vFlashThread()
{
    stopLoading();
}

void vFlashThread::dispose(vFlashThread* thread)
{
    delete thread;
}

int vFlashThread::addTexture(const QString& name, const QString& path)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const int handle = int(state->handles.size());
    int entry = -1;
    if (!name.isEmpty() && !path.isEmpty()) {
        const auto it = state->byName.constFind(name);
        if (it != state->byName.constEnd()) {
            entry = *it;
        } else {
            entry = int(state->entries.size());
            Entry added;
            added.path = path;
            state->entries.push_back(std::move(added));
            state->byName.insert(name, entry);
        }
    }
    state->handles.push_back(entry);
    return handle;
}

QImage vFlashThread::State::imageOf(int entry)
{
    Entry& texture = entries[std::size_t(entry)];
    if (texture.image.isNull() && !texture.refused && !texture.wanted) {
        texture.wanted = true;
        wanted.push_back(entry);
    }
    return texture.image;
}

QImage vFlashThread::textureAt(int handle) const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (handle < 0 || std::size_t(handle) >= state->handles.size())
        return QImage();
    const int entry = state->handles[std::size_t(handle)];
    return entry < 0 ? QImage() : state->imageOf(entry);
}

namespace {

// On the raster engine the pixmap is the image itself: no conversion, the same cacheKey().
QPixmap pixmapOf(const QImage& image)
{
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image, Qt::NoFormatConversion);
}

} // namespace

QPixmap vFlashThread::pixmapAt(int handle) const
{
    return pixmapOf(textureAt(handle));
}

QPixmap vFlashThread::getPixmap(const QString& name) const
{
    return pixmapOf(image(name));
}

QImage vFlashThread::image(const QString& name) const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->byName.constFind(name);
    return it == state->byName.constEnd() ? QImage() : state->imageOf(*it);
}

void vFlashThread::startLoading()
{
    state->running = true;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        State::Pass& pass = state->pass;
        if (!pass.active) {
            pass = State::Pass();
            pass.active = true;
            pass.generation = state->generation;
            pass.rescans = state->rescans;
            ++state->scanSerial;
        }
    }
    // A pass under way picks up the new entries: its window may have room for them now.
    state->pump();
}

void vFlashThread::stopLoading()
{
    state->running = false;
    std::vector<Entry> dropped; // freed without the lock
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        dropped.swap(state->entries);
        state->byName = QHash<QString, int>();
        state->handles.clear();
        state->wanted.clear();
        state->heldBytes = 0;
        ++state->generation;
    }
}

bool vFlashThread::isLoading() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->pass.active;
}

bool vFlashThread::wait(int msecs) const
{
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto ended = [this] { return !state->pass.active; };
    if (msecs < 0) {
        state->passEnded.wait(lock, ended);
        return true;
    }
    return state->passEnded.wait_for(lock, std::chrono::milliseconds(msecs), ended);
}

QStringList vFlashThread::missingTextures() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    QStringList missing;
    for (const Entry& entry : state->entries) {
        if (entry.missing)
            missing << entry.path;
    }
    return missing;
}

void vFlashThread::setMissingNotifier(std::function<void()> notifier)
{
    std::lock_guard<std::mutex> lock(state->notifierMutex);
    state->missingNotifier = std::move(notifier);
}

void vFlashThread::setDevicePixelRatio(qreal ratio)
{
    const int scale = textureVariantScale(ratio);
    if (scale == state->variantScale)
        return; // every paint asks: the usual answer takes no lock
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->variantScale = scale;
        ++state->rescans;
        for (Entry& entry : state->entries)
            entry.refused = false; // what did not fit at one scale may at another
        if (state->entries.empty())
            return;
    }
    startLoading();
}

void vFlashThread::State::tellMissing()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!missingUntold)
            return;
        missingUntold = false;
    }
    std::lock_guard<std::mutex> lock(notifierMutex);
    if (missingNotifier)
        missingNotifier();
}

void vFlashThread::State::pump()
{
    tellMissing(); // after every store, which is followed by a pump
    Job job;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pass.active || pass.opening)
            return; // the header being read goes on with the pass when it is done
        if (generation != pass.generation || rescans != pass.rescans) {
            pass.generation = generation;
            pass.rescans = rescans;
            pass.index = 0;
            ++scanSerial;
        }
        // One decode at first, one more for each that has come back; waiting for another
        // view's decode takes no thread, so only this view's own count.
        const int window = std::max(1, std::min(pass.completed, poolSize));
        if (pass.onPool >= window || !nextToLoad(&job)) {
            if (pass.inFlight == 0) {
                pass.active = false;
                passEnded.notify_all();
            }
            return;
        }
        pass.opening = true;
    }
    // Urgent: a header takes little time, and the first frames wait for it.
    auto self = shared_from_this();
    DecodePool::instance().run([self, job]() mutable { self->openJob(std::move(job)); }, true);
}

bool vFlashThread::State::toLoad(const Entry& entry) const
{
    return !entry.inFlight && !entry.refused && entry.scan != scanSerial
           && (entry.image.isNull() || entry.scale != variantScale);
}

bool vFlashThread::State::nextToLoad(Job* job)
{
    if (!live())
        return false;
    auto take = [this, job](int index, bool urgent) {
        Entry& entry = entries[std::size_t(index)];
        entry.inFlight = true;
        entry.scan = scanSerial;
        job->entry = index;
        job->path = entry.path;
        job->generation = pass.generation;
        job->scale = variantScale;
        // The image that a new one replaces gives its bytes back.
        job->budget = RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView) - heldBytes - reservedBytes
                      + entry.bytes;
        job->urgent = urgent;
        job->missingSaid = entry.missingSaid;
        return true;
    };
    while (!wanted.empty()) {
        const int index = wanted.front();
        wanted.pop_front();
        Entry& entry = entries[std::size_t(index)];
        entry.wanted = false;
        if (toLoad(entry))
            return take(index, true);
    }
    for (int round = 0; round < 2; ++round) {
        for (; std::size_t(pass.index) < entries.size(); ++pass.index) {
            if (toLoad(entries[std::size_t(pass.index)]))
                return take(pass.index, false);
        }
        if (!pass.revisit)
            break;
        pass.revisit = false;
        pass.index = 0;
    }
    return false;
}

// Headers are read one at a time, in list order (the ones asked for first), so that the budget
// and the log lines of what is refused come in the order of the list; an image another view
// decodes is refused when it comes, if it does not fit.
void vFlashThread::State::openJob(Job job)
{
    auto opened = std::make_shared<Opened>();
    // Another view may hold the same file decoded, or be decoding it: then this one takes
    // its image. Its bytes count for this view too: they are what it costs if the others go.
    Sharing sharing;
    std::shared_ptr<State> self = shared_from_this();
    sharing.waiter = [self, job](const SharedTextures::Held& image, bool retry) {
        Decoded decoded = fromShared(image, retry);
        decoded.waited = true;
        self->finish(job, std::move(decoded));
    };
    Decoded unopened = live() ? open(job.path, job.scale, job.budget, opened.get(), &sharing, job.missingSaid)
                              : Decoded();
    bool decodeOnPool = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pass.opening = false;
        if (sharing.claim == SharedTextures::Claim::Waiting) {
            ++pass.inFlight; // the decoding view delivers it
        } else if (!opened->reader) {
            Decoded outcome = sharing.claim == SharedTextures::Claim::Held ? fromShared(sharing.held, false)
                                                                           : std::move(unopened);
            pass.revisit = store(job, std::move(outcome)) || pass.revisit;
        } else {
            job.reserved = opened->bytes;
            job.own = true;
            reservedBytes += job.reserved;
            ++pass.inFlight;
            ++pass.onPool;
            decodeOnPool = true;
        }
    }
    if (decodeOnPool) {
        const bool urgent = job.urgent;
        DecodePool::instance().run([self, opened, job] { self->decodeJob(job, opened.get()); }, urgent);
    }
    pump();
}

void vFlashThread::State::decodeJob(const Job& job, Opened* opened)
{
    const QString sharedKey = opened->sharedKey;
    // A stopped loader would drop the image: a decode not begun yet is not begun at all.
    Decoded decoded = live() ? read(opened, job.path, job.budget) : Decoded();
    const bool stopped = !live();
    if (stopped) {
        decoded.image = QImage();
    } else if (!decoded.image.isNull()) {
        try {
            decoded.image = toTextureFormat(std::move(decoded.image));
        } catch (const std::exception& e) {
            qCInfo(lcRezuvRender) << "[Flash]" << e.what();
            decoded.image = QImage();
        }
    }
    // The views waiting for this file get it, or load it themselves if this one was stopped
    // before it had it.
    decoded.shared = SharedTextures::instance().publish(sharedKey, decoded.image, decoded.bytes,
                                                        stopped && decoded.image.isNull());
    finish(job, std::move(decoded));
}

void vFlashThread::State::finish(const Job& job, Decoded decoded)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --pass.inFlight;
        pass.onPool -= job.own ? 1 : 0;
        ++pass.completed;
        reservedBytes -= job.reserved;
        pass.revisit = store(job, std::move(decoded)) || pass.revisit;
    }
    pump();
}

bool vFlashThread::State::store(const Job& job, Decoded decoded)
{
    // A clear since the load began has dropped the entry, or made a new one for another file.
    if (generation != job.generation || std::size_t(job.entry) >= entries.size())
        return false;
    Entry& entry = entries[std::size_t(job.entry)];
    entry.inFlight = false;
    const qint64 room = RezuvEvarLimits::limit(RezuvEvarLimits::TextureBytesPerView) - heldBytes
                        - reservedBytes + entry.bytes;
    if (decoded.retry || (decoded.waited && !decoded.image.isNull() && decoded.bytes > room)) {
        // The view that was to decode it was stopped or refused it, or its image does not fit
        // here: this walk tries it again, and then reads or refuses the file itself.
        entry.scan = 0;
    } else if (decoded.refused) {
        entry.refused = true; // said once; the next clear or change of scale gives it another chance
    } else if (!decoded.image.isNull()) {
        heldBytes += decoded.bytes - entry.bytes;
        entry.image = std::move(decoded.image);
        entry.shared = std::move(decoded.shared);
        entry.bytes = decoded.bytes;
        entry.scale = job.scale;
        entry.missing = false;
    } else if (!entry.image.isNull()) {
        entry.scale = job.scale; // the file went away: the image held stays, and is not asked for again
    } else if (decoded.missing) {
        missingUntold = missingUntold || !entry.missing;
        entry.missing = true;
        entry.missingSaid = true;
    }
    return toLoad(entry);
}

Decoded vFlashThread::State::decode(const QString& path, int scale, qint64 budget)
{
    Opened opened;
    Decoded decoded = open(path, scale, budget, &opened);
    return opened.reader ? read(&opened, path, budget) : decoded;
}

Decoded vFlashThread::State::open(const QString& path, int scale, qint64 budget, Opened* opened,
                                  Sharing* sharing, bool missingSaid)
{
    // The best variant there is, else the 1x image; a variant that cannot be had (most often
    // there is none) leaves the texture to the next one down.
    for (int variant = scale; variant > 1; --variant) {
        openFile(textureVariantPath(path, variant), variant, budget, opened, sharing, true);
        if (opened->reader || (sharing && sharing->claim != SharedTextures::Claim::Decode))
            return Decoded();
    }
    return openFile(path, 1, budget, opened, sharing, missingSaid);
}

Decoded vFlashThread::State::openFile(const QString& path, int fileScale, qint64 budget, Opened* opened,
                                      Sharing* sharing, bool missingSaid)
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
        // Decoded on another thread, maybe after this one has ended: the file belongs to none,
        // so that it holds nothing of this thread's.
        file->moveToThread(nullptr);
        switch (openRegularFile(*file, path)) {
        case RegularFileOpen::Opened: break;
        case RegularFileOpen::Unreadable: {
            Decoded unreadable;
            // The file the document lists is not in the package: the frames that use it lack it.
            unreadable.missing = fileScale == 1 && !QFileInfo::exists(path);
            if (unreadable.missing && !missingSaid)
                qCWarning(lcRezuvRender).noquote()
                    << "[Flash]" << path + QStringLiteral(" is missing from the package");
            return unreadable;
        }
        case RegularFileOpen::NotRegular: return skip(QStringLiteral("is not a regular file"));
        }
        const QString sharedKey = SharedTextures::key(path, fileStamp(*file), fileScale);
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
                SharedTextures::instance().publish(sharedKey, QImage(), 0, true);
        });
        // The format is detected from the content; one reader serves the checks and the decode.
        auto reader = std::make_unique<QImageReader>();
        reader->setDevice(file.get());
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

Decoded vFlashThread::State::read(Opened* opened, const QString& path, qint64 budget)
{
    Decoded decoded;
    try {
        decoded.image = opened->reader->read();
        decoded.image.setDevicePixelRatio(opened->fileScale); // drawn at the size of the 1x image
        decoded.bytes = opened->bytes;
    } catch (const std::exception& e) {
        qCInfo(lcRezuvRender) << "[Flash]" << e.what();
        decoded = Decoded();
    }
    const int fileScale = opened->fileScale;
    opened->reader.reset();
    opened->file.reset();
    if (decoded.image.isNull() && fileScale > 1 && live())
        return decode(path, fileScale - 1, budget); // a variant that does not decode: the next one down
    return decoded;
}

} // namespace marlu
