// SPDX-License-Identifier: MIT
// A reload until every texture of a package of PNG textures is in the cache, against a
// serial loop that decodes the same files with QImage on one thread; and the longest wait
// of the GUI thread on the texture lock while they load, against the longest decode. Two
// references for the table show where the difference goes: the serial loop dropping each
// image at once, and one plain thread decoding into kept pixmaps. Then the first frame of an
// animation whose two textures are listed last, against the decode of those two alone; and
// ten views loading the package at once, against one.

#include "BenchSupport.h"

#include "render/vFlashThread.h"

#include <marlu/FlashDataParser.h>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace bench {

namespace {

struct TexturePackage
{
    std::string dir;
    QStringList names;
    QStringList paths;
};

// Beside the package's document "tex", a document "first" of the same textures (its folder
// a link to tex/) whose one animation draws the two textures listed last.
constexpr int kFirstFrameTextures = 2;

bool writeFirstFrameDocument(const QString& dir, const QStringList& names)
{
    QFile source(dir + "/tex.flajson");
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QJsonObject document = QJsonDocument::fromJson(source.readAll()).object();
    QJsonObject anim = document["anims"].toArray().at(0).toObject();
    const QJsonObject key = anim["layers"].toArray().at(0).toObject()["frames"].toArray().at(0).toObject();
    QJsonArray layers;
    for (int i = names.size() - kFirstFrameTextures; i < names.size(); ++i) {
        QJsonObject layerKey = key;
        layerKey["texName"] = names.at(i);
        layers.append(QJsonObject{{"frames", QJsonArray{layerKey}}});
    }
    anim["animName"] = "first";
    anim["layers"] = layers;
    document["anims"] = QJsonArray{anim};
    QFile out(dir + "/first.flajson");
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(document).toJson()) < 0)
        return false;
    return QFile::exists(dir + "/first") || QFile::link("tex", dir + "/first");
}

TexturePackage& texturePackage()
{
    static TexturePackage* p = nullptr;
    if (!p) {
        p = new TexturePackage;
        const int count = options().quick ? 60 : 200;
        const QString dir = ensurePackage(QString("textures-%1").arg(count),
                                          {"textures", "--count", QString::number(count)});
        p->dir = dir.toStdString();
        for (const std::string& path : toStrings(manifest(dir)["textures"])) {
            const QString relative = QString::fromStdString(path);
            p->paths << dir + "/" + relative;
            p->names << relative.section('/', -1);
        }
        if (!writeFirstFrameDocument(dir, p->names))
            qFatal("cannot write the first-frame document");
    }
    return *p;
}

int loadedCount(const marlu::vFlashThread& cache, const QStringList& names)
{
    int loaded = 0;
    for (const QString& name : names)
        loaded += cache.getPixmap(name).isNull() ? 0 : 1;
    return loaded;
}

void texturesLibrary(benchmark::State& state)
{
    TexturePackage& p = texturePackage();
    for (auto _ : state) {
        state.PauseTiming();
        auto* parser = new marlu::FlashDataParser;
        state.ResumeTiming();
        if (!parser->reload({"tex"}, p.dir, 1.0f, false))
            state.SkipWithError("reload failed");
        // One pass decodes the whole pending list and ends; then every texture is in.
        parser->getTextureThread()->wait();
        state.PauseTiming();
        if (loadedCount(*parser->getTextureThread(), p.names) != p.names.size())
            state.SkipWithError("a texture did not load");
        delete parser;
        state.ResumeTiming();
    }
    state.counters["textures"] = p.names.size();
}

// The floor keeps every decoded image, as the cache keeps every texture: the same result,
// every texture decoded and in memory, without the thread, the lock and the pixmaps. With
// discard, each image is dropped at once instead (its memory is reused by the next one).
void texturesSerial(benchmark::State& state, bool discard)
{
    TexturePackage& p = texturePackage();
    std::vector<double> fastest(std::size_t(p.paths.size()), std::numeric_limits<double>::infinity());
    for (auto _ : state) {
        std::vector<QImage> images;
        images.reserve(std::size_t(p.paths.size()));
        for (int i = 0; i < p.paths.size(); ++i) {
            const double t0 = wallSeconds();
            QImage image(p.paths[i]);
            benchmark::DoNotOptimize(image.constBits());
            fastest[std::size_t(i)] = std::min(fastest[std::size_t(i)], wallSeconds() - t0);
            if (image.isNull())
                state.SkipWithError("a texture did not decode");
            if (!discard)
                images.push_back(std::move(image));
        }
        state.PauseTiming();
        images.clear();
        state.ResumeTiming();
    }
    state.counters["textures"] = p.paths.size();
    state.counters["longest_decode_ms"] = *std::max_element(fastest.begin(), fastest.end()) * 1e3;
}

// Not a goal, a reference for the table: what any cache filled by one thread pays at least,
// one new thread decoding every file into a pixmap that is kept.
void texturesThreadKept(benchmark::State& state)
{
    TexturePackage& p = texturePackage();
    for (auto _ : state) {
        std::vector<QPixmap> kept;
        std::thread worker([&] {
            for (int i = 0; i < p.paths.size(); ++i)
                kept.push_back(QPixmap::fromImage(QImage(p.paths[i])));
        });
        worker.join();
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
    }
}

// The GUI thread looks every texture up, as a paint of a frame that uses them all would,
// about every 2 ms while the loader thread fills the cache.
void textureLockWait(benchmark::State& state)
{
    TexturePackage& p = texturePackage();
    double longest = 0;
    long calls = 0;
    for (auto _ : state) {
        marlu::FlashDataParser parser;
        if (!parser.reload({"tex"}, p.dir, 1.0f, false))
            state.SkipWithError("reload failed");
        const marlu::vFlashThread& cache = *parser.getTextureThread();
        const double deadline = wallSeconds() + 60;
        for (bool all = false; !all && wallSeconds() < deadline;) {
            all = true;
            for (const QString& name : p.names) {
                const double t0 = wallSeconds();
                const QPixmap pixmap = cache.getPixmap(name);
                longest = std::max(longest, wallSeconds() - t0);
                ++calls;
                all = all && !pixmap.isNull();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        parser.getTextureThread()->wait();
    }
    state.counters["longest_wait_ms"] = longest * 1e3;
    state.counters["lookups"] = double(calls);
}

// From reload until the first frame of the played animation, drawn as a paint would draw it
// every millisecond, shows both its textures, listed last of the package.
void texturesFirstFrame(benchmark::State& state)
{
    TexturePackage& p = texturePackage();
    const QStringList drawn = p.names.mid(p.names.size() - kFirstFrameTextures);
    QImage canvas(400, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        auto* parser = new marlu::FlashDataParser;
        state.ResumeTiming();
        if (!parser->reload({"first"}, p.dir, 1.0f, false))
            state.SkipWithError("reload failed");
        const marlu::vFlashThread& cache = *parser->getTextureThread();
        const double deadline = wallSeconds() + 60;
        for (;;) {
            QPainter painter(&canvas);
            parser->drawCanvas(&painter, 0, {"first"});
            painter.end();
            bool complete = true;
            for (const QString& name : drawn)
                complete = complete && !cache.getPixmap(name).isNull();
            if (complete || wallSeconds() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.PauseTiming();
        parser->getTextureThread()->wait();
        delete parser;
        state.ResumeTiming();
    }
}

// The floor of the first frame: the two textures decoded, one after the other.
void texturesFirstFrameFloor(benchmark::State& state)
{
    TexturePackage& p = texturePackage();
    const QStringList paths = p.paths.mid(p.paths.size() - kFirstFrameTextures);
    for (auto _ : state) {
        for (const QString& path : paths) {
            QImage image(path);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
}

// views views reload the package at once and wait until every one has every texture. The
// decoded-image memory counts each distinct pixmap once, however many views hold it.
void texturesViews(benchmark::State& state, int views)
{
    TexturePackage& p = texturePackage();
    double bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::vector<marlu::FlashDataParser*> parsers;
        const double cpu0 = processCpuSeconds();
        for (int v = 0; v < views; ++v) {
            parsers.push_back(new marlu::FlashDataParser);
            if (!parsers.back()->reload({"tex"}, p.dir, 1.0f, false))
                state.SkipWithError("reload failed");
        }
        for (marlu::FlashDataParser* parser : parsers)
            parser->getTextureThread()->wait();
        cpu = processCpuSeconds() - cpu0;
        state.PauseTiming();
        QSet<qint64> seen;
        bytes = 0;
        for (marlu::FlashDataParser* parser : parsers) {
            for (const QString& name : p.names) {
                const QPixmap pixmap = parser->getTextureThread()->getPixmap(name);
                if (pixmap.isNull())
                    state.SkipWithError("a texture did not load");
                else if (!seen.contains(pixmap.cacheKey())) {
                    seen.insert(pixmap.cacheKey());
                    bytes += double(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
                }
            }
        }
        for (marlu::FlashDataParser* parser : parsers)
            delete parser;
        state.ResumeTiming();
    }
    state.counters["cpu_seconds"] = cpu;
    state.counters["image_bytes"] = bytes;
}

} // namespace

void registerTextures()
{
    // Decoding is sensitive to what else runs on the machine; more repetitions, fastest kept.
    const int repetitions = options().quick ? 7 : 15;
    timed(benchmark::RegisterBenchmark("textures/library", texturesLibrary), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("textures/serial", [](benchmark::State& s) { texturesSerial(s, false); }),
          repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("textures/serial_discard",
                                       [](benchmark::State& s) { texturesSerial(s, true); }),
          repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("textures/thread_pixmaps", texturesThreadKept), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("textures/first_frame", texturesFirstFrame), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("textures/first_frame_floor", texturesFirstFrameFloor), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int views : {1, 10}) {
        timed(benchmark::RegisterBenchmark(("textures/views/" + std::to_string(views)).c_str(),
                                           [views](benchmark::State& s) { texturesViews(s, views); }),
              repetitions, 0, 1)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    timed(benchmark::RegisterBenchmark("textures/lock_wait", textureLockWait), options().quick ? 3 : 5, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace bench
