// SPDX-License-Identifier: MIT
#pragma once

// Unpacking a downloaded package archive: minizip reads it, stdio writes the files.

#include <QtGlobal>

#include <string>

namespace marlu {

namespace ZipExtraction {

// Extracts every entry of the archive at zipPath below destDir, which exists, in archive
// order. True when every entry was extracted, also for an archive without entries. Stops at
// the first entry that fails, with one debug line saying what and where: entries extracted
// before it stay on disk, the failing entry's own file does not. Refused before anything is
// written: names that lead outside destDir, names that do not fit the reader's buffer, hold a
// NUL or are empty, encrypted entries and compression methods other than stored and deflated.
// Paths are UTF-8; the output paths are converted for the platform's file functions.
//
// A small archive must not fill the disk, so the whole archive is refused before its first
// byte is written when the sizes its entries declare add up to more than
// RezuvEvarLimits::ExtractedBytes, or to more than the free space of destDir's file system less
// a margin, or when two entries share or overlap their bytes in the archive. An entry that
// gives more than it declares is stopped at its declared size.
bool extract(const std::string& zipPath, const std::string& destDir);

// For tests only: the free bytes the extraction assumes at every destination from now on; a
// negative value returns to the file system's own figure.
void setAssumedFreeSpace(qint64 bytes);

} // namespace ZipExtraction

} // namespace marlu
