// SPDX-License-Identifier: MIT
#include "render/SharedTextures.h"

#include <algorithm>
#include <utility>

namespace marlu {

// Lets views share one decode per file: claim() returns the live image, queues a waiter or makes
// the caller the decoder. A caller told to decode must call publish() with the same key, even on
// failure, or later claims on that key keep waiting. One mutex guards the entries and the sweep
// threshold.
SharedTextures& SharedTextures::instance()
{
    static SharedTextures* textures =
        new SharedTextures; // never destroyed: the pool's last jobs may run during exit
    return *textures;
}

QString SharedTextures::key(const QString& path, const FileStamp& stamp, int scale)
{
    return path + QLatin1Char('\n')
           + QStringLiteral("%1 %2 %3 %4:%5 %6")
                 .arg(stamp.size)
                 .arg(stamp.modifiedNs)
                 .arg(stamp.changedNs)
                 .arg(stamp.device)
                 .arg(stamp.inode)
                 .arg(scale);
}

SharedTextures::Claim SharedTextures::claim(const QString& key, Held* image, Waiter waiter)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Inserts an empty entry for a new key; its null image leads to Decode below.
    Entry& entry = entries[key];
    if (entry.decoding) {
        entry.waiters.push_back(std::move(waiter));
        return Claim::Waiting;
    }
    *image = entry.image.lock();
    if (*image)
        return Claim::Held;
    entry.decoding = true;
    // The entry is already marked as decoding, so the sweep cannot erase it.
    if (entries.size() >= sweepAt)
        sweep();
    return Claim::Decode;
}

SharedTextures::Held SharedTextures::publish(const QString& key, const QImage& decoded, qint64 bytes,
                                             bool retry)
{
    Held image;
    if (!decoded.isNull()) {
        auto made = std::make_shared<Image>();
        made->image = decoded;
        made->bytes = bytes;
        image = std::move(made);
    }
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = entries.find(key);
        if (it != entries.end()) {
            // Taken under the lock but called after it, since a waiter may claim again and the
            // mutex is not recursive.
            waiters.swap(it->waiters);
            it->decoding = false;
            it->image = image;
            if (!image)
                entries.erase(it);
        }
    }
    for (const Waiter& waiter : waiters)
        waiter(image, retry);
    return image;
}

void SharedTextures::sweep()
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (!it->decoding && it->image.expired())
            it = entries.erase(it);
        else
            ++it;
    }
    // With 100 entries left the next sweep waits for 200, with 20 for 64.
    sweepAt = std::max(64, 2 * int(entries.size()));
}

} // namespace marlu
