// SPDX-License-Identifier: MIT
// The reload of a large package until reload returns, against JsonCpp's classic Reader
// parsing the same files plus, alone, a plain loop that allocates the same number of
// FrameItem records and files them into per-frame lists of one map; the growth of the
// reload time per item with the package size; the memory of the loaded model per item.

#include "BenchSupport.h"

#include "document/Anim.h"
#include "render/vFlashThread.h"

#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

struct LargePackage
{
    std::string dir;
    std::vector<std::string> documents;
    long items = 0;
    // For the allocation floor: per expanded item, the frame list it goes to (a number
    // unique across animations) and its texture name.
    std::vector<int> keys;
    std::vector<int> textureOf;
    std::vector<std::string> textureNames;
};

// The expansion of the package's keyframes into (list, texture) pairs, done once and
// untimed: the floor is the allocation and filing alone.
void planItems(LargePackage& p)
{
    std::map<std::string, int> textureIndex;
    Json::Reader reader;
    int animNumber = 0;
    for (const std::string& name : p.documents) {
        std::ifstream stream(p.dir + "/" + name + ".flajson", std::ios::binary);
        Json::Value root;
        reader.parse(stream, root, true);
        for (const Json::Value& anim : root["anims"]) {
            const int base = animNumber++ * 1000;
            for (const Json::Value& layer : anim["layers"]) {
                for (const Json::Value& key : layer["frames"]) {
                    if (key["isEmpty"].asBool())
                        continue;
                    const std::string tex = key["texName"].asString();
                    auto found = textureIndex.find(tex);
                    if (found == textureIndex.end()) {
                        found = textureIndex.emplace(tex, int(p.textureNames.size())).first;
                        p.textureNames.push_back(tex);
                    }
                    const int first = key["frameIndex"].asInt();
                    for (int f = first, end = first + key["duration"].asInt(); f < end; ++f) {
                        p.keys.push_back(base + f);
                        p.textureOf.push_back(found->second);
                    }
                }
            }
        }
    }
}

LargePackage& largePackage(long items)
{
    static std::map<long, LargePackage*> packages;
    LargePackage*& p = packages[items];
    if (!p) {
        p = new LargePackage;
        const QString dir = ensurePackage(QString("large-%1").arg(items), {"large", "--items", QString::number(items)});
        const QJsonObject m = manifest(dir);
        p->dir = dir.toStdString();
        p->documents = toStrings(m["documents"]);
        p->items = long(m["items"].toDouble());
    }
    return *p;
}

void reloadLibrary(benchmark::State& state, long size)
{
    LargePackage& p = largePackage(size);
    for (auto _ : state) {
        // A fresh view each time: this is the first load of the package, not a reload that
        // also frees the previous model.
        state.PauseTiming();
        auto* view = new marlu::RezuvEvar(nullptr);
        state.ResumeTiming();
        const bool ok = view->reload(p.documents, p.dir, 1.0f, false);
        state.PauseTiming();
        if (!ok)
            state.SkipWithError("reload failed");
        delete view;
        state.ResumeTiming();
    }
    state.counters["items"] = double(p.items);
}

void reloadJson(benchmark::State& state, long size)
{
    LargePackage& p = largePackage(size);
    for (auto _ : state) {
        Json::Reader reader;
        Json::Value root;
        for (const std::string& name : p.documents) {
            std::ifstream stream(p.dir + "/" + name + ".flajson", std::ios::binary);
            if (!reader.parse(stream, root, true))
                state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(root);
    }
    state.counters["items"] = double(p.items);
}

void freeMap(std::unordered_map<std::string, marlu::FrameItemList*>& map)
{
    for (auto& entry : map) {
        for (marlu::FrameItem* item : *entry.second)
            delete item;
        delete entry.second;
    }
    map.clear();
}

void reloadAllocation(benchmark::State& state, long size)
{
    LargePackage& p = largePackage(size);
    if (p.keys.empty())
        planItems(p);
    for (auto _ : state) {
        std::unordered_map<std::string, marlu::FrameItemList*> map;
        for (std::size_t i = 0, n = p.keys.size(); i < n; ++i) {
            auto* item = new marlu::FrameItem;
            item->texName = p.textureNames[std::size_t(p.textureOf[i])];
            item->x = float(i);
            item->y = 1;
            item->scaleX = 1;
            item->scaleY = 1;
            item->skewX = 0;
            item->skewY = 0;
            item->alpha = 1;
            item->color.setRgb(0, 0, 0, 255);
            marlu::FrameItemList*& list = map[std::to_string(p.keys[i])];
            if (!list)
                list = new marlu::FrameItemList;
            list->push_back(item);
        }
        state.PauseTiming();
        freeMap(map);
        state.ResumeTiming();
    }
    state.counters["items"] = double(p.keys.size());
}

// Resident memory growth of one load divided by the items loaded. Meaningful only while
// the process has not yet allocated much more than one model: run it alone.
void modelMemory(benchmark::State& state, long size)
{
    LargePackage& p = largePackage(size);
    double perItem = 0, heapPerItem = 0, resident = 0, frameLists = 0;
    {
        // Once before: what the first load of a process sets up for good (image plugins,
        // the texture thread's stack, Qt's caches) is not memory of the model.
        marlu::FlashDataParser warmUp;
        warmUp.reload(p.documents, p.dir, 1.0f, false);
        warmUp.getTextureThread()->wait();
    }
    for (auto _ : state) {
        marlu::FlashDataParser parser;
        releaseFreeHeap();
        const qint64 rss0 = residentBytes();
        const qint64 heap0 = heapInUseBytes();
        if (!parser.reload(p.documents, p.dir, 1.0f, false))
            state.SkipWithError("reload failed");
        // The decoded textures belong to the texture cache, not to the model: let them load,
        // then drop them, and give back what the parse freed.
        parser.getTextureThread()->wait();
        parser.getTextureThread()->stopLoading();
        releaseFreeHeap();
        resident = double(residentBytes() - rss0);
        perItem = resident / double(p.items);
        heapPerItem = double(heapInUseBytes() - heap0) / double(p.items);
        frameLists = 0;
        for (const auto& entry : parser.getAnims()) {
            if (entry.second && entry.second->frameItems)
                frameLists += double(entry.second->frameItems->size());
        }
    }
    state.counters["items"] = double(p.items);
    state.counters["resident_bytes"] = resident;
    state.counters["bytes_per_item"] = perItem;
    state.counters["heap_bytes_per_item"] = heapPerItem;
    state.counters["frame_item_size"] = double(sizeof(marlu::FrameItem));
    state.counters["frame_lists"] = frameLists; // the records share these lists, keys and map entries
}

} // namespace

void registerLoad()
{
    const bool quick = options().quick;
    const long large = 200000; // the reload and memory figures are of this many records in both modes
    std::vector<long> sizes = quick ? std::vector<long>{10000, 100000, 400000}
                                    : std::vector<long>{10000, 100000, 1000000};
    if (std::find(sizes.begin(), sizes.end(), large) == sizes.end())
        sizes.push_back(large);
    const int repetitions = quick ? 5 : 10;
    // Reload against the parse alone has a goal of 1.15: a quick run keeps the full run's
    // repetitions of those two, so that the fastest of them is as sure on a busy machine.
    const int largeRepetitions = 10;

    auto sized = [](const char* what, long size) { return std::string(what) + "/" + std::to_string(size); };
    for (long size : sizes) {
        const bool big = size >= 400000;
        auto add = [&](const std::string& name, std::function<void(benchmark::State&)> f) {
            const int reps = big ? (quick ? 3 : 5) : size == large ? largeRepetitions : repetitions;
            timed(benchmark::RegisterBenchmark(name.c_str(), f), reps, quick ? 0.1 : 0.2, big ? 1 : 0)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        add(sized("reload/library", size), [size](benchmark::State& s) { reloadLibrary(s, size); });
        if (size == large) {
            add(sized("reload/json", size), [size](benchmark::State& s) { reloadJson(s, size); });
            add(sized("reload/allocation", size), [size](benchmark::State& s) { reloadAllocation(s, size); });
        }
    }
    benchmark::RegisterBenchmark(sized("memory/model", large).c_str(),
                                 [large](benchmark::State& s) { modelMemory(s, large); })
        ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace bench
