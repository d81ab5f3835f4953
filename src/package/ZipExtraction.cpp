// SPDX-License-Identifier: MIT
#include "package/ZipExtraction.h"

#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"

#include <marlu/RezuvEvarLimits.h>

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QString>

#include <unzip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace marlu {

namespace {

constexpr unsigned kNameBufferSize = 512;             // an entry name must fit with its NUL
constexpr unsigned kDataBufferSize = 8192;            // every entry streams through this much
constexpr std::uint64_t kLocalHeaderSize = 30;        // the fixed part, before the name and extra field
constexpr qint64 kFreeSpaceMargin = qint64(64) << 20; // an install never fills a disk to its last bytes

std::atomic<qint64> assumedFreeSpace{-1};

struct ArchiveCloser
{
    void operator()(unzFile zip) const { unzClose(zip); }
};
using Archive = std::unique_ptr<std::remove_pointer_t<unzFile>, ArchiveCloser>;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<std::FILE, FileCloser>;

// The entry the reader stands on, as far as the extraction needs it.
struct Entry
{
    std::string name;     // byte for byte as the archive stores it
    std::string fullPath; // destDir + "/" + name
    std::uint64_t declaredSize = 0;
    bool encrypted = false;
    uLong method = 0;
};

// Entry names are shown as the archive stores them, byte for byte.
QString latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), int(text.size()));
}

// Every failure of the extraction is one debug line and a false result.
bool fail(const QString& text)
{
    qCDebug(lcRezuvPackage).noquote() << text;
    reportError(text);
    return false;
}

QString errnoText(int error)
{
    return "(errno: " + QString::number(error) + ")";
}

// The directory part of an output path. Only the platform's own separators count: on Linux
// a backslash is an ordinary character of a file name and makes no directory.
std::string parentDirOf(const std::string& path)
{
#ifdef _WIN32
    const std::string::size_type cut = path.find_last_of("/\\");
#else
    const std::string::size_type cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? path : path.substr(0, cut);
}

bool makePath(const std::string& dir)
{
    return QDir().mkpath(utf8(dir));
}

// True for an archive without entries: only the end-of-central-directory record (22 bytes
// and its comment). minizip searches for that record everywhere but at offset 0, so it
// cannot open such a file, although it is a valid archive.
bool isEmptyArchive(const std::string& path)
{
    constexpr qint64 kRecordSize = 22;
    QFile file(utf8(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() < kRecordSize || file.size() > kRecordSize + 0xFFFF)
        return false;
    const QByteArray record = file.read(kRecordSize);
    if (record.size() != kRecordSize || !record.startsWith(QByteArray("PK\x05\x06", 4)))
        return false;
    const auto u16 = [&record](int at) { return uchar(record[at]) | uchar(record[at + 1]) << 8; };
    for (int at = 4; at < 20; ++at) { // disk numbers, entry counts, directory size and offset
        if (record[at] != 0)
            return false;
    }
    return u16(20) == file.size() - kRecordSize;
}

// Reads the header of the entry the reader stands on into entry. False, logged, for a header
// that cannot be read and for names the file functions would not take as they stand.
bool readEntry(unzFile zip, const std::string& destDir, Entry* entry)
{
    char nameBuffer[kNameBufferSize];
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
        return fail("can not read compressed file info");
    // The reader truncates a name that does not fit, without a NUL: refuse it whole.
    if (info.size_filename >= kNameBufferSize)
        return fail(QString("can not extract file with a name of %1 bytes (the limit is %2)")
                        .arg(info.size_filename)
                        .arg(kNameBufferSize - 1));
    entry->name.assign(nameBuffer, info.size_filename);
    if (entry->name.empty())
        return fail("can not extract file with an empty name");
    // A NUL would cut the name short at the file functions: the file would land elsewhere.
    if (entry->name.find('\0') != std::string::npos)
        return fail("can not extract file " + QString::fromLatin1(entry->name.c_str())
                    + " (its name holds a NUL byte)");
    entry->fullPath = destDir + "/" + entry->name;
    entry->declaredSize = info.uncompressed_size;
    entry->encrypted = (info.flag & 1u) != 0;
    entry->method = info.compression_method;
    return true;
}

// Encrypted entries would come out as ciphertext, and minizip hands out the raw bytes of
// methods it cannot decode (bzip2): both are refused before anything is written, as are names
// that lead outside the destination.
bool mayExtract(const Entry& entry)
{
    return staysInsideFolder(entry.name) && !entry.encrypted
           && (entry.method == 0 || entry.method == Z_DEFLATED);
}

// A directory entry: its name without the trailing "/", created below the destination.
bool extractDirectory(const Entry& entry)
{
    if (!makePath(parentDirOf(entry.fullPath)))
        return fail(utf8("can not create directory " + entry.fullPath));
    return true;
}

// Streams the open entry into file and counts its bytes into total. Stops without writing
// once the entry gives more than its header declares; the caller compares the sizes.
bool copyEntryData(unzFile zip, const Entry& entry, std::FILE* file, std::uint64_t* total)
{
    char data[kDataBufferSize];
    for (;;) {
        const int count = unzReadCurrentFile(zip, data, kDataBufferSize);
        if (count < 0)
            return fail("can not read zip file " + latin1(entry.name) + ", error code is "
                        + QString::number(count));
        if (count == 0)
            return true;
        *total += std::uint64_t(count);
        if (*total > entry.declaredSize)
            return true;
        if (std::fwrite(data, size_t(count), 1, file) != 1) {
            const int error = errno;
            return fail(utf8("can not write decompress destination file " + entry.fullPath)
                        + errnoText(error));
        }
    }
}

// A file entry: its directories created as needed, its bytes written to the output file and
// checked against the header's size and CRC.
bool extractFile(unzFile zip, const Entry& entry)
{
    const std::string dir = parentDirOf(entry.fullPath);
    if (!QDir(utf8(dir)).exists() && !makePath(dir))
        return fail(utf8(" can not create directory " + entry.fullPath));

    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return fail("can not extract file " + latin1(entry.name));
    // Closed by hand only where its result, the CRC check, counts.
    auto closeEntry = qScopeGuard([zip] { unzCloseCurrentFile(zip); });

    const std::string outputPath = utf8ToAnsi(entry.fullPath);
    OutputFile file(std::fopen(outputPath.c_str(), "wb"));
    if (!file) {
        const int error = errno;
        return fail(utf8("can not create decompress destination file " + entry.fullPath) + errnoText(error));
    }
    // Whatever goes wrong below, the entry's file is closed and removed again: what it holds
    // is not what the archive declares, and it must not pass for an extracted file.
    auto removeOutput = qScopeGuard([&file, &outputPath] {
        file.reset();
        std::remove(outputPath.c_str());
    });

    std::uint64_t total = 0;
    if (!copyEntryData(zip, entry, file.get(), &total))
        return false;
    if (std::fclose(file.release()) != 0) {
        const int error = errno;
        return fail(utf8("can not write decompress destination file " + entry.fullPath) + errnoText(error));
    }
    if (total != entry.declaredSize) {
        qCDebug(lcRezuvPackage).noquote() << "zip entry" << latin1(entry.name) << "gives" << total
                                          << "bytes, its header declares" << entry.declaredSize;
        return fail("can not read zip file " + latin1(entry.name) + ", its size does not match its header");
    }
    closeEntry.dismiss();
    const int entryClosed = unzCloseCurrentFile(zip);
    if (entryClosed != UNZ_OK)
        return fail("can not read zip file " + latin1(entry.name)
                    + (entryClosed == UNZ_CRCERROR ? QString(", its CRC does not match")
                                                   : ", error code is " + QString::number(entryClosed)));
    removeOutput.dismiss();
    return true;
}

// The entry the reader stands on, extracted below destDir.
bool extractEntry(unzFile zip, const std::string& destDir)
{
    Entry entry;
    if (!readEntry(zip, destDir, &entry))
        return false;
    if (!mayExtract(entry))
        return fail("can not extract file " + latin1(entry.name));
    return entry.name.back() == '/' ? extractDirectory(entry) : extractFile(zip, entry);
}

// Where one entry's bytes lie in the archive: its local header and its compressed data.
struct DataRange
{
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string name;
};

// What the central directory promises, read before anything is written.
struct Declared
{
    std::uint64_t bytes = 0; // the uncompressed sizes together, saturated
    std::vector<DataRange> ranges;
};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The declared size and the data range of every entry the extraction can reach. An entry that
// cannot be opened has no range; the extraction stops at it anyway, before writing it.
Declared readDeclared(unzFile zip)
{
    Declared declared;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char nameBuffer[kNameBufferSize];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0)
            != UNZ_OK)
            break;
        declared.bytes = saturatingAdd(declared.bytes, info.uncompressed_size);
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        const std::uint64_t data = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
        const std::size_t nameSize = std::min<std::size_t>(info.size_filename, kNameBufferSize - 1);
        declared.ranges.push_back({data < kLocalHeaderSize ? 0 : data - kLocalHeaderSize,
                                   saturatingAdd(data, info.compressed_size),
                                   std::string(nameBuffer, nameSize)});
    }
    unzGoToFirstFile(zip);
    return declared;
}

// Entries whose bytes overlap let a small archive unpack into many large files (one 1 GiB
// entry named eight times, or each entry's data holding the next one's header).
// Sorts ranges; returns the first one that begins inside another, or null.
const DataRange* overlappingEntry(std::vector<DataRange>* ranges)
{
    std::sort(ranges->begin(), ranges->end(),
              [](const DataRange& a, const DataRange& b) { return a.begin < b.begin; });
    std::uint64_t reached = 0;
    for (const DataRange& range : *ranges) {
        if (range.begin < reached)
            return &range;
        reached = std::max(reached, range.end);
    }
    return nullptr;
}

qint64 freeSpaceAt(const std::string& dir)
{
    const qint64 assumed = assumedFreeSpace.load();
    if (assumed >= 0)
        return assumed;
    const QStorageInfo storage(utf8(dir));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// The whole archive checked before its first byte is written: what it declares must fit the
// limit of one install and the free space of the destination, and its entries must not share
// their bytes.
bool withinBounds(unzFile zip, const std::string& zipPath, const std::string& destDir)
{
    Declared declared = readDeclared(zip);
    const qint64 limit = RezuvEvarLimits::limit(RezuvEvarLimits::ExtractedBytes);
    const QString declares = utf8("can not extract " + zipPath)
                             + QString(": its entries declare %1 bytes").arg(declared.bytes);
    if (declared.bytes > std::uint64_t(limit))
        return fail(declares + QString(", more than the %1 bytes one install may write").arg(limit));
    const qint64 available = freeSpaceAt(destDir);
    if (available >= 0 && declared.bytes + std::uint64_t(kFreeSpaceMargin) > std::uint64_t(available))
        return fail(declares + QString(", and %1 bytes are free at ").arg(available) + utf8(destDir));
    if (const DataRange* overlap = overlappingEntry(&declared.ranges))
        return fail("can not extract file " + latin1(overlap->name) + " (its data overlaps another entry's)");
    return true;
}

} // namespace

void ZipExtraction::setAssumedFreeSpace(qint64 bytes)
{
    assumedFreeSpace = bytes;
}

bool ZipExtraction::extract(const std::string& zipPath, const std::string& destDir)
{
    const Archive zip(unzOpen(zipPath.c_str()));
    if (!zip)
        return isEmptyArchive(zipPath) || fail(utf8("can not open downloaded zip file " + zipPath));
    unz_global_info globalInfo;
    if (unzGetGlobalInfo(zip.get(), &globalInfo) != UNZ_OK)
        return fail(utf8("can not read file global info of " + zipPath));
    if (!withinBounds(zip.get(), zipPath, destDir))
        return false;

    for (uLong i = 0; i < globalInfo.number_entry; ++i) {
        if (!extractEntry(zip.get(), destDir))
            return false;
        if (i + 1 < globalInfo.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK)
            return fail("can not read next file for decompressing");
    }
    return true;
}

} // namespace marlu
