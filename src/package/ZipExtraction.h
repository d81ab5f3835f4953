#pragma once

// Unpacking a downloaded package archive: minizip reads it, stdio writes the files.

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
bool extract(const std::string& zipPath, const std::string& destDir);

} // namespace ZipExtraction

} // namespace marlu
