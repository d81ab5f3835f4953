// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace marlu {

// What tells one content of a file from another without reading it. The size and the
// modification time can be put back (cp -p, rsync -t); the change time and the inode cannot, so
// a file replaced in place or renamed over is known as new whatever its times say.
struct FileStamp
{
    qint64 size = -1;
    qint64 modifiedNs = -1; // since the epoch
    qint64 changedNs = -1;  // of the inode; set by the system on every write, rename or touch
    quint64 device = 0;
    quint64 inode = 0;
};

// The decoded texture images of the whole process by file, so that views showing the same
// package hold one image: the key is the file's path, its FileStamp and the variant scale, so
// a file that was replaced (a package installed again) is decoded afresh. The cache holds its
// images weakly: an image lives while some view's cache holds it. One decode serves every view
// that asks for a file while it runs: the others get its outcome when it ends. The lock is
// never held while decoding or calling out.
class SharedTextures
{
public:
    // One decoded image, held by the view caches that use it.
    struct Image
    {
        QImage image;
        qint64 bytes = 0;
    };
    using Held = std::shared_ptr<const Image>;
    // Called with the decode's outcome, null when there was none, on the thread that decoded;
    // retry is true when that view gave up before decoding (it was stopped, or refused it).
    using Waiter = std::function<void(const Held& image, bool retry)>;

    // What claim found.
    enum class Claim {
        Held,    // the image is in the cache: *image
        Waiting, // another view decodes it: waiter is called with its outcome
        Decode,  // nobody has it: the caller decodes it and calls publish
    };

    static SharedTextures& instance();

    static QString key(const QString& path, const FileStamp& stamp, int scale);
    Claim claim(const QString& key, Held* image, Waiter waiter);
    // The outcome of a Decode claim; hands it to the waiters (outside the lock) and returns
    // the image for the caller's own cache.
    Held publish(const QString& key, const QImage& image, qint64 bytes, bool retry);

private:
    struct Entry
    {
        std::weak_ptr<const Image> image;
        bool decoding = false;
        std::vector<Waiter> waiters;
    };

    // Forgets the entries whose image no view holds any more; called with mutex held.
    void sweep();

    std::mutex mutex;
    QHash<QString, Entry> entries; // guarded by mutex
    int sweepAt = 64;              // guarded by mutex: the size at which the next sweep runs
};

} // namespace marlu
