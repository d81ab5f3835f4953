// SPDX-License-Identifier: MIT
#include "render/SharedTextures.h"

#include <algorithm>
#include <utility>

namespace marlu {

SharedTextures& SharedTextures::instance()
{
    static SharedTextures* textures = new SharedTextures; // never destroyed: loaders may outlive statics
    return *textures;
}

QString SharedTextures::key(const QString& path, qint64 size, qint64 modifiedMs, int scale)
{
    return QStringLiteral("%1\n%2\n%3\n%4").arg(path).arg(size).arg(modifiedMs).arg(scale);
}

SharedTextures::Claim SharedTextures::claim(const QString& key, Held* image, Waiter waiter)
{
    std::lock_guard<std::mutex> lock(mutex);
    Entry& entry = entries[key];
    if (entry.decoding) {
        entry.waiters.push_back(std::move(waiter));
        return Claim::Waiting;
    }
    *image = entry.image.lock();
    if (*image)
        return Claim::Held;
    entry.decoding = true;
    if (entries.size() >= sweepAt)
        sweep();
    return Claim::Decode;
}

SharedTextures::Held SharedTextures::publish(const QString& key, const QPixmap& pixmap, qint64 bytes,
                                             bool retry)
{
    Held image;
    if (!pixmap.isNull()) {
        auto made = std::make_shared<Image>();
        made->pixmap = pixmap;
        made->bytes = bytes;
        image = std::move(made);
    }
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = entries.find(key);
        if (it != entries.end()) {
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
    sweepAt = std::max(64, 2 * int(entries.size()));
}

} // namespace marlu
