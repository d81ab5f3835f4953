// SPDX-License-Identifier: MIT
#include "package/DownloadRegistry.h"

#include <algorithm>
#include <iterator>

namespace marlu {

DownloadRegistry::~DownloadRegistry()
{
    clear();
}

std::string DownloadRegistry::firstKey() const
{
    return entries.empty() ? std::string() : entries.front().first;
}

// The index leads to the entry, and the entry to its list. The registry keeps ownership of the
// list returned.
WaiterList* DownloadRegistry::find(const std::string& url) const
{
    const auto found = index.find(url);
    return found == index.end() ? nullptr : found->second->second;
}

WaiterList& DownloadRegistry::waitersOf(const std::string& url)
{
    const auto found = index.find(url);
    if (found != index.end())
        return *found->second->second;
    // New entries go to the back, so firstKey names the URL registered longest ago.
    entries.emplace_back(url, new WaiterList);
    index.emplace(url, std::prev(entries.end()));
    return *entries.back().second;
}

void DownloadRegistry::remove(const std::string& url)
{
    // detach returns null for an unknown URL, and deleting null does nothing.
    delete detach(url);
}

// Takes the entry out without deleting its list; the caller then owns the list.
WaiterList* DownloadRegistry::detach(const std::string& url)
{
    const auto found = index.find(url);
    if (found == index.end())
        return nullptr;
    WaiterList* list = found->second->second;
    // The entry goes first, because its iterator is stored in the index element that the next line
    // destroys.
    entries.erase(found->second);
    index.erase(found);
    return list;
}

WaiterList DownloadRegistry::takeWaiters(const RezuvEvarDownloader* downloader, const std::string& keepUrl,
                                         std::vector<std::string>& emptied)
{
    WaiterList taken;
    for (Entry& entry : entries) {
        // An empty keepUrl exempts no entry.
        if (!keepUrl.empty() && entry.first == keepUrl)
            continue;
        WaiterList& list = *entry.second;
        const bool hadWaiters = !list.empty();
        // Other downloaders' waiters move to the front and the wanted ones to the back, both in
        // their old order.
        const auto mine = std::stable_partition(list.begin(), list.end(), [downloader](const Waiter& waiter) {
            return waiter.downloader != downloader;
        });
        std::move(mine, list.end(), std::back_inserter(taken));
        list.erase(mine, list.end());
        // Reports only lists that this call emptied. Their entries stay registered until remove or
        // detach is called.
        if (hadWaiters && list.empty())
            emptied.push_back(entry.first);
    }
    return taken;
}

void DownloadRegistry::clear()
{
    for (Entry& entry : entries)
        delete entry.second;
    entries.clear();
    index.clear();
}

} // namespace marlu
