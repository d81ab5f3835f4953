// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvarDownloader.h>

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlu {

// One request waiting for a package URL. The request's fields travel with it: a view that
// asks twice before the first archive has arrived overwrites its downloader's fields, and an
// archive must still be installed where the request it answers said.
struct Waiter
{
    QPointer<RezuvEvarDownloader> downloader; // null once that downloader is destroyed
    std::string packageDir;
    std::string tempDir;
    std::string documentName;
    // Called once, on the GUI thread, with the outcome and, on failure, why.
    std::function<void(bool, const QString&)> done;
    // Bytes received and announced (-1: not announced) while the archive arrives; may be empty.
    std::function<void(qint64, qint64)> progress;
};

using WaiterList = std::vector<Waiter>;

// Package URL to the requests waiting for it, kept in the order the URLs were first asked
// for so that they are fetched first come, first served. Keys are compared byte for byte.
// Owns its lists. Not locked by itself: every use holds downloadRegistryMutex.
class DownloadRegistry
{
public:
    DownloadRegistry() = default;
    ~DownloadRegistry();
    DownloadRegistry(const DownloadRegistry&) = delete;
    DownloadRegistry& operator=(const DownloadRegistry&) = delete;

    bool empty() const { return entries.empty(); }
    // The URL asked for earliest among those still registered; empty text when there is none.
    std::string firstKey() const;

    // The list of url, or null when url has no entry.
    WaiterList* find(const std::string& url) const;
    // The list of url, created empty at the end of the order when url has no entry.
    WaiterList& waitersOf(const std::string& url);
    // Removes the entry of url and frees its list.
    void remove(const std::string& url);
    // Removes the entry of url and hands its list to the caller; null when there is none.
    WaiterList* detach(const std::string& url);
    // Removes the elements that refer to downloader from the lists of every URL but keepUrl
    // (every URL when keepUrl is empty) and returns them in order. The URLs whose list became
    // empty are appended to emptied; their entries stay, for the caller to settle.
    WaiterList takeWaiters(const RezuvEvarDownloader* downloader, const std::string& keepUrl,
                           std::vector<std::string>& emptied);
    void clear();

private:
    using Entry = std::pair<std::string, WaiterList*>;
    std::list<Entry> entries;
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

} // namespace marlu
