// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarLimits.h>

#include "common/Logging.h"

#include <QDebug>

#include <array>
#include <atomic>

namespace marlu {

namespace {

constexpr int kLimitCount = RezuvEvarLimits::RequestSeconds + 1;

constexpr std::array<qint64, kLimitCount> kDefaults = {
    qint64(1) << 30,   // ArchiveBytes: far above any real package
    qint64(4) << 30,   // ExtractedBytes: PNG textures barely compress, so this leaves room
    qint64(1) << 30,   // TextureBytesPerView
    qint64(256) << 20, // DocumentBytes: the largest real documents are a few MiB
    1024,              // LowSpeedBytesPerSecond, as curl's low-speed limit
    30,                // LowSpeedSeconds
    600,               // RequestSeconds
};

// Constructed on first use, so a host may set a limit from a static initialiser.
struct LimitValues
{
    LimitValues()
    {
        for (int i = 0; i < kLimitCount; ++i)
            slot[i].store(kDefaults[i]);
    }
    std::atomic<qint64> slot[kLimitCount];
};

std::atomic<qint64>* values()
{
    static LimitValues current;
    return current.slot;
}

bool isLimit(int limit)
{
    return limit >= 0 && limit < kLimitCount;
}

} // namespace

bool RezuvEvarLimits::setLimit(Limit limit, qint64 value)
{
    if (!isLimit(limit) || value <= 0) {
        qCWarning(lcRezuvWidget) << "[Error] setLimit: refused value" << value << "for limit" << int(limit);
        return false;
    }
    values()[limit].store(value);
    return true;
}

qint64 RezuvEvarLimits::limit(Limit limit)
{
    return isLimit(limit) ? values()[limit].load() : 0;
}

qint64 RezuvEvarLimits::defaultLimit(Limit limit)
{
    return isLimit(limit) ? kDefaults[limit] : 0;
}

} // namespace marlu
