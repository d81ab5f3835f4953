// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/rezuvevar_export.h>

#include <QtGlobal>

namespace marlu {

/*!
    \class marlu::RezuvEvarLimits
    \brief Process-wide bounds on what a package, a server or an image may cost the host.

    The defaults fit every real package; a host with other needs changes them once, typically
    before the first view loads anything. The values are read when an operation starts (a
    download, an install, a document read, a texture decode), so a change applies to the
    operations that start after it.

    The functions are thread-safe.
*/
class REZUVEVAR_EXPORT RezuvEvarLimits
{
public:
    //! What a limit bounds.
    enum Limit {
        //! Size of a package archive: a download, announced or received, or a local or resource
        //! .zip that the Qt Quick item's source names. Default 1 GiB.
        ArchiveBytes,
        //! Bytes written by one package install (all entries together). Default 4 GiB.
        ExtractedBytes,
        //! Decoded texture memory of one view. Default 1 GiB.
        TextureBytesPerView,
        //! Size of one .flajson document. Default 256 MiB.
        DocumentBytes,
        //! A download whose rate stays below this many bytes per second for LowSpeedSeconds is
        //! aborted. Default 1024.
        LowSpeedBytesPerSecond,
        //! See LowSpeedBytesPerSecond. Default 30.
        LowSpeedSeconds,
        //! Overall deadline of one download request, in seconds. Default 600.
        RequestSeconds,
    };

    //! Sets \a limit to \a value. Values of 0 or below are refused with a log line and false.
    static bool setLimit(Limit limit, qint64 value);
    //! The value in force for \a limit.
    static qint64 limit(Limit limit);
    //! The built-in default of \a limit.
    static qint64 defaultLimit(Limit limit);

    RezuvEvarLimits() = delete;
};

} // namespace marlu
