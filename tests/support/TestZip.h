// SPDX-License-Identifier: MIT
#pragma once

// ZIP archives a test writes, with minizip (the test links PkgConfig::MINIZIP).

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QPair>
#include <QString>
#include <QVector>

namespace testsupport {

// A ZIP archive of (name, bytes) entries at path, deflated, or stored as they are when stored
// is set (an archive as large as its content, whatever that is).
inline bool writeZip(const QString& path, const QVector<QPair<QByteArray, QByteArray>>& entries,
                     bool stored = false)
{
    zipFile zip = zipOpen(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    const int method = stored ? 0 : Z_DEFLATED;
    const int level = stored ? 0 : Z_DEFAULT_COMPRESSION;
    bool ok = true;
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        ok = ok
             && zipOpenNewFileInZip(zip, entry.first.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    method, level)
                    == ZIP_OK;
        ok = ok
             && zipWriteInFileInZip(zip, entry.second.constData(), unsigned(entry.second.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace testsupport
