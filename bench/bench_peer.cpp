// SPDX-License-Identifier: MIT
// The same content drawn by the widget, by a plain QPainter loop and by the peer, rlottie's
// renderSync() on a Lottie document with image assets (bench/gen_package.py peer): one new
// frame at 10, 100 and 1000 layers on a 512 x 512 view; 100 layers played at 60 fps in a
// shown window; from nothing to the first complete frame. run-bench.sh runs the group
// twice, once on every core and once under taskset on one, whose names end in "/1core".
// With REZUV_BENCH_SAVE set, both outputs and their differences go to /tmp/peer-*.png.

#include "BenchSupport.h"

#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <rlottie.h>

#include "player/PlaybackController.h"
#include "render/BandRenderer.h"
#include "render/DecodePool.h"
#include "render/TextureSource.h"
#include "render/vFlashThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>

namespace bench {

namespace {

constexpr int kView = 512;
constexpr int kFrames = 60;
constexpr int kSlack = 24; // per channel: two bilinear samplers and a tint rounded apart

bool oneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) == 1;
}

// The machine's load over the last minute, reported beside each figure: other work shares
// its cores.
double loadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

std::string suffix()
{
    return oneCore() ? "/1core" : "";
}

QString peerDir()
{
    return ensurePackage("peer", {"peer"});
}

std::string readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

// One layer of the plain loop: its texture tinted beforehand, its transform at frame 0.
struct PlainItem
{
    QPixmap pixmap;
    QTransform transform;
    QRect rect;
    qreal opacity = 1;
};

std::map<int, std::vector<PlainItem>> readPlain(const QString& dir)
{
    std::ifstream stream((dir + "/peer.flajson").toStdString(), std::ios::binary);
    Json::Reader reader;
    Json::Value root;
    reader.parse(stream, root, true);
    std::map<int, std::vector<PlainItem>> plain;
    std::map<std::string, QPixmap> pixmaps;
    for (const Json::Value& anim : root["anims"]) {
        const int n = int(anim["layers"].size());
        for (int l = n - 1; l >= 0; --l) { // the first layer on top
            const Json::Value& k = anim["layers"][l]["frames"][0];
            const std::string tex = k["texName"].asString();
            QPixmap& pixmap = pixmaps[tex];
            if (pixmap.isNull())
                pixmap = QPixmap(dir + "/peer/" + QString::fromStdString(tex));
            PlainItem item;
            item.transform = itemTransform(QSize(kView, kView), k, float(pixmap.width()),
                                           float(pixmap.height()));
            item.rect = QRect(0, 0, pixmap.width(), pixmap.height());
            item.opacity = k["alpha"].asFloat() / 255.0f;
            const Json::Value& c = k["color"];
            QColor tint(c["r"].asInt(), c["g"].asInt(), c["b"].asInt(), c["a"].asInt());
            item.pixmap = pixmap;
            if (tint.value() != 0) {
                QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QPainter p(&image);
                p.setOpacity(item.opacity);
                p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                p.fillRect(image.rect(), tint);
                p.end();
                item.pixmap = QPixmap::fromImage(image);
            }
            plain[n].push_back(item);
        }
    }
    return plain;
}

void renderPlain(QImage& image, const std::vector<PlainItem>& items)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PlainItem& item : items) {
        p.setTransform(item.transform);
        p.setOpacity(item.opacity);
        p.drawPixmap(item.rect, item.pixmap);
    }
}

// The plain loop's records as the band renderer takes them.
struct PlainRecords : marlu::TextureSource
{
    std::vector<QImage> images;
    marlu::DrawList list;
    explicit PlainRecords(const std::vector<PlainItem>& items)
    {
        for (const PlainItem& item : items) {
            marlu::DrawItem draw;
            draw.texture = int(images.size());
            draw.transform = item.transform;
            draw.size = item.rect.size();
            draw.opacity = item.opacity;
            images.push_back(item.pixmap.toImage());
            list.push_back(draw);
        }
    }
    QImage texture(int handle) const override { return images[std::size_t(handle)]; }
};

class PeerFixture
{
public:
    static PeerFixture& get()
    {
        return sharedFixture<PeerFixture>([] { return new PeerFixture; });
    }

    marlu::RezuvEvar view{nullptr};
    QImage image{kView, kView, QImage::Format_ARGB32_Premultiplied};
    std::map<int, std::unique_ptr<rlottie::Animation>> peers;
    std::map<int, std::vector<PlainItem>> plain;
    std::map<int, long> differences; // widget against peer at frames 0 and 30
    std::map<int, long> covered;
    int frame = 0;

    // The widget drawing frame f of the animation of n layers.
    void renderView(QImage& target, int n, int f)
    {
        view.play(std::vector<std::string>{"n" + std::to_string(n)}, 0, f, f + 1, false);
        view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }

    void renderPeer(QImage& target, int n, int f)
    {
        rlottie::Surface surface(reinterpret_cast<uint32_t*>(target.bits()), size_t(target.width()),
                                 size_t(target.height()), size_t(target.bytesPerLine()));
        peers[n]->renderSync(size_t(f), surface, false);
    }

private:
    PeerFixture()
    {
        const QString dir = peerDir();
        view.resize(kView, kView);
        image.fill(Qt::transparent);
        if (!view.reload("peer", dir.toStdString(), 1.0f, false)) {
            std::fprintf(stderr, "peer: reload failed\n");
            return;
        }
        plain = readPlain(dir);
        for (int n : {10, 100, 1000}) {
            const std::string name = "peer-n" + std::to_string(n);
            peers[n] = rlottie::Animation::loadFromData(readFile(dir + "/" + QString::fromStdString(name)
                                                                 + ".json"),
                                                        name, dir.toStdString() + "/");
            if (!peers[n])
                std::fprintf(stderr, "peer: rlottie refused %s\n", name.c_str());
        }
        waitForFrame([this](QImage& target) { renderView(target, 1000, 0); }, image.size(), 1);
        for (int n : {10, 100, 1000})
            compare(n);
    }

    void compare(int n)
    {
        if (!peers[n])
            return;
        differences[n] = 0;
        covered[n] = 0;
        for (int f : {0, kFrames / 2}) {
            QImage mine(kView, kView, QImage::Format_ARGB32_Premultiplied);
            QImage theirs(kView, kView, QImage::Format_ARGB32_Premultiplied);
            mine.fill(Qt::transparent);
            theirs.fill(Qt::transparent);
            renderView(mine, n, f);
            renderPeer(theirs, n, f);
            if (qEnvironmentVariableIsSet("REZUV_BENCH_SAVE")) {
                mine.save(QString("/tmp/peer-mine-%1-%2.png").arg(n).arg(f));
                theirs.save(QString("/tmp/peer-theirs-%1-%2.png").arg(n).arg(f));
                QImage diff(kView, kView, QImage::Format_ARGB32);
                for (int y = 0; y < kView; ++y)
                    for (int x = 0; x < kView; ++x) {
                        const QRgb a = mine.pixel(x, y), b = theirs.pixel(x, y);
                        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                std::abs(qBlue(a) - qBlue(b)),
                                                std::abs(qAlpha(a) - qAlpha(b))});
                        diff.setPixel(x, y, d > kSlack ? qRgb(255, 0, 0) : qRgb(d * 4, d * 4, d * 4));
                    }
                diff.save(QString("/tmp/peer-diff-%1-%2.png").arg(n).arg(f));
            }
            differences[n] += differingPixels(mine, theirs, kSlack);
            covered[n] += opaquePixels(mine);
        }
        if (differences[n] * 100 > covered[n])
            std::fprintf(stderr, "peer n%d: widget and peer differ in %ld of %ld pixels\n", n, differences[n],
                         covered[n]);
    }
};

// Draws one new frame per iteration, frame after frame of the 60.
void cycleFrames(benchmark::State& state, int n, const std::function<void(QImage&, int)>& render)
{
    PeerFixture& f = PeerFixture::get();
    int frame = 0;
    for (auto _ : state) {
        f.image.fill(Qt::transparent);
        render(f.image, frame);
        frame = (frame + 1) % kFrames;
    }
    state.counters["load"] = loadAverage();
    state.counters["layers"] = n;
}

void frameView(benchmark::State& state, int n)
{
    PeerFixture& f = PeerFixture::get();
    cycleFrames(state, n, [&f, n](QImage& image, int frame) { f.renderView(image, n, frame); });
    state.counters["differing_pixels"] = double(f.differences[n]);
    state.counters["covered_pixels"] = double(f.covered[n]);
}

void framePeer(benchmark::State& state, int n)
{
    PeerFixture& f = PeerFixture::get();
    if (!f.peers[n]) {
        state.SkipWithError("rlottie refused the document");
        return;
    }
    cycleFrames(state, n, [&f, n](QImage& image, int frame) { f.renderPeer(image, n, frame); });
}

void framePlain(benchmark::State& state, int n)
{
    PeerFixture& f = PeerFixture::get();
    for (auto _ : state) {
        f.image.fill(Qt::transparent);
        renderPlain(f.image, f.plain[n]);
    }
    state.counters["load"] = loadAverage();
    state.counters["layers"] = n;
}

// Draws the records onto the fixture's image with `renderer` once per iteration.
void paintRecords(benchmark::State& state, PeerFixture& f, marlu::BandRenderer& renderer,
                  const PlainRecords& records)
{
    for (auto _ : state) {
        f.image.fill(Qt::transparent);
        QPainter p(&f.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.paint(&p, records.list, records);
    }
    state.counters["load"] = loadAverage();
    state.counters["banded"] = renderer.lastPaintBanded();
}

// The band renderer alone on the plain loop's records: bands of `rows` rows, or (rows 0)
// every record drawn directly. Bands of 128 rows hold enough spans for Qt 6 to split their
// fills across its own pool, which the default bands avoid.
void frameBands(benchmark::State& state, int n, int rows)
{
    PeerFixture& f = PeerFixture::get();
    PlainRecords records(f.plain[n]);
    marlu::BandRenderer renderer;
    if (rows == 0)
        renderer.setBandedCost(std::numeric_limits<qint64>::max());
    else
        renderer.setBandRows(rows);
    paintRecords(state, f, renderer, records);
    state.counters["layers"] = n;
}

/*
    Records drawn far below their textures' size: the 1000 layers on a view scaled by 1/4, each
    drawn from its texture (`chain` false) or from a copy scaled down by the largest power of
    two that stays at or above the record's own scale (a mip chain's level). Whether such
    copies would pay for themselves: the destination pixels and the sampler are the same.
*/
void frameFarBelow(benchmark::State& state, bool chain)
{
    PeerFixture& f = PeerFixture::get();
    PlainRecords records(f.plain[1000]);
    const QTransform view = QTransform::fromTranslate(kView * 0.375, kView * 0.375).scale(0.25, 0.25);
    for (marlu::DrawItem& item : records.list) {
        item.transform *= view;
        if (!chain)
            continue;
        const QTransform& t = item.transform;
        const qreal scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
        QImage image = records.images[std::size_t(item.texture)];
        for (qreal level = 0.5; level >= scale && image.width() >= 4 && image.height() >= 4; level /= 2)
            image = image.scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        item.image = image;
    }
    marlu::BandRenderer renderer;
    paintRecords(state, f, renderer, records);
}

// The widget shown in a 512 x 512 window, playing 100 layers endlessly at 60 fps: new frames
// and CPU seconds per second of wall time.
void playing(benchmark::State& state)
{
    const QString dir = peerDir();
    for (auto _ : state) {
        marlu::RezuvEvar view{nullptr};
        view.resize(kView, kView);
        view.reload("peer", dir.toStdString(), 1.0f, false);
        view.show();
        int paints = 0;
        QObject::connect(&view, &marlu::RezuvEvar::onEvent,
                         [](marlu::RezuvEvarEvent, marlu::RezuvEvarEventData*) {});
        struct Counter : QObject
        {
            int* count;
            explicit Counter(int* c)
                : count(c)
            {
            }
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    ++*count;
                return false;
            }
        } counter(&paints);
        view.installEventFilter(&counter);
        view.play(std::vector<std::string>{"n100"}, 0, false);
        runEventLoop(500); // the textures in, the timer running
        paints = 0;
        const double cpu = processCpuSeconds();
        const double wall = wallSeconds();
        runEventLoop(3000);
        const double seconds = wallSeconds() - wall;
        state.counters["frames_per_second"] = paints / seconds;
        state.counters["cpu_per_second"] = (processCpuSeconds() - cpu) / seconds;
        state.counters["load"] = loadAverage();
        view.removeEventFilter(&counter);
    }
}

// The package loaded by `parser`, its textures decoded (one pass of its loader) and frame 0
// of 1000 layers drawn into target.
bool loadAndDraw(marlu::FlashDataParser& parser, const QString& dir, QImage& target)
{
    const bool loaded = parser.reload({"peer"}, dir.toStdString(), 1.0f, false);
    parser.getTextureThread()->wait();
    target.fill(Qt::transparent);
    QPainter painter(&target);
    marlu::PlaybackController::preparePainter(&painter);
    parser.drawCanvas(&painter, 0, {"n1000"});
    return loaded;
}

// From nothing to the first complete frame: the player's reload, its textures decoded (one
// pass of its loader), frame 0 of 1000 layers drawn.
void loadView(benchmark::State& state)
{
    const QString dir = peerDir();
    QImage target(kView, kView, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        auto* parser = new marlu::FlashDataParser;
        state.ResumeTiming();
        if (!loadAndDraw(*parser, dir, target))
            state.SkipWithError("reload failed");
        state.PauseTiming();
        delete parser;
        state.ResumeTiming();
    }
    state.counters["load"] = loadAverage();
}

// Resident memory the loaded player adds to the process, against what the heap holds for
// it: the model, the decoded textures, the first frame; and the peak the load reached on
// the way, the parse tree included.
void loadMemory(benchmark::State& state)
{
    const QString dir = peerDir();
    QImage target(kView, kView, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        releaseFreeHeap();
        resetPeakResident();
        const qint64 resident = residentBytes();
        const qint64 heap = heapInUseBytes();
        auto* parser = new marlu::FlashDataParser;
        if (!loadAndDraw(*parser, dir, target))
            state.SkipWithError("reload failed");
        state.counters["resident_bytes"] = double(residentBytes() - resident);
        state.counters["heap_bytes"] = double(heapInUseBytes() - heap);
        state.counters["peak_bytes"] = double(peakResidentBytes() - resident);
        delete parser;
    }
}

void loadPeer(benchmark::State& state)
{
    const QString dir = peerDir();
    const std::string json = readFile(dir + "/peer-n1000.json");
    int round = 0;
    for (auto _ : state) {
        // A fresh key each time: rlottie keeps a cache of loaded documents by key.
        auto animation = rlottie::Animation::loadFromData(json, "load" + std::to_string(++round),
                                                          dir.toStdString() + "/", false);
        QImage target(kView, kView, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<uint32_t*>(target.bits()), kView, kView,
                                 size_t(target.bytesPerLine()));
        animation->renderSync(0, surface, false);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// The floor of the load: the document parsed with Json::Reader, its textures decoded on
// every core of the decode pool, and the frame's records drawn in bands once.
void loadFloor(benchmark::State& state)
{
    const QString dir = peerDir();
    PlainRecords records(PeerFixture::get().plain[1000]);
    marlu::BandRenderer renderer;
    QImage image(kView, kView, QImage::Format_ARGB32_Premultiplied);
    const QStringList files = QDir(dir + "/peer").entryList({"t*.png"}, QDir::Files);
    for (auto _ : state) {
        std::ifstream stream((dir + "/peer.flajson").toStdString(), std::ios::binary);
        Json::Reader reader;
        Json::Value root;
        reader.parse(stream, root, true);
        std::mutex mutex;
        std::condition_variable done;
        int left = int(files.size());
        for (const QString& file : files) {
            marlu::DecodePool::instance().run(
                [&, file]() {
                    const QImage decoded = QImageReader(dir + "/peer/" + file).read();
                    benchmark::DoNotOptimize(decoded.constBits());
                    std::lock_guard<std::mutex> lock(mutex);
                    if (--left == 0)
                        done.notify_all();
                },
                false);
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return left == 0; });
        benchmark::DoNotOptimize(root);
        lock.unlock();
        // The first frame, drawn as the library draws it.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.paint(&p, records.list, records);
    }
    state.counters["load"] = loadAverage();
}

} // namespace

void registerPeer()
{
    const double minTime = options().quick ? 0.05 : 0.2;
    const int repetitions = options().quick ? 5 : 11;
    const std::string cores = suffix();
    for (int n : {10, 100, 1000}) {
        const std::string size = "/" + std::to_string(n) + cores;
        auto add = [&](const std::string& name, std::function<void(benchmark::State&)> f) {
            timed(benchmark::RegisterBenchmark(name.c_str(), f), repetitions, minTime)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("peer/frame/library" + size, [n](benchmark::State& s) { frameView(s, n); });
        add("peer/frame/rlottie" + size, [n](benchmark::State& s) { framePeer(s, n); });
        add("peer/frame/plain" + size, [n](benchmark::State& s) { framePlain(s, n); });
        if (n == 1000) {
            add("peer/farbelow/texture" + cores, [](benchmark::State& s) { frameFarBelow(s, false); });
            add("peer/farbelow/mipcopy" + cores, [](benchmark::State& s) { frameFarBelow(s, true); });
        }
        for (int rows : {0, 8, 128})
            add("peer/bands/rows" + std::to_string(rows) + size,
                [n, rows](benchmark::State& s) { frameBands(s, n, rows); });
    }
    if (!cores.empty())
        return; // the playing and load figures are those of the whole machine
    timed(benchmark::RegisterBenchmark("peer/playing/library", playing), 1, 0, 1)->Unit(benchmark::kSecond);
    timed(benchmark::RegisterBenchmark("peermemory/library", loadMemory), 1, 0, 1);
    for (const auto& [name, f] :
         {std::make_pair("peer/load/library", &loadView), std::make_pair("peer/load/rlottie", &loadPeer),
          std::make_pair("peer/load/floor", &loadFloor)})
        timed(benchmark::RegisterBenchmark(name, f), options().quick ? 3 : 5, 0, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

} // namespace bench
