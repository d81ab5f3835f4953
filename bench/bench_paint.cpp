// SPDX-License-Identifier: MIT
// One frame of N items through the widget's paint handler, against a plain QPainter loop
// that draws the same pixmaps with the same transforms and opacity onto the same kind of
// device, a tinted item as a copy of its texture tinted beforehand (what a plain program
// does to tint a texture's pixels); the same frame mirrored against it unmirrored; and one
// frame at device pixel ratio 2 from @2x textures against the same plain loop at ratio 2.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "render/TextureVariants.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace bench {

namespace {

constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 600;
constexpr int kFrame = 1; // every benchmark paints this frame of its animation

// One item as the floor draws it: everything resolved beforehand.
struct FloorItem
{
    QPixmap pixmap; // the texture, or its tinted copy
    QImage image;   // the same pixels as an image, for the floor that draws images
    QPixmap texture;
    QTransform transform;
    QRect rect;
    qreal opacity = 1;
    QColor tint;
    bool tinted = false;
};

// The tint on the texture's own pixels: the colour atop a copy of them, its alpha under the
// opacity the copy is then drawn at.
QPixmap tintedCopy(const QPixmap& texture, const QColor& tint, qreal opacity)
{
    QImage image = texture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setOpacity(opacity);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(image.rect(), tint);
    p.end();
    return QPixmap::fromImage(image);
}

// How the floor draws its items: the kept pixmaps, the tinted copies made again for every
// frame, or the kept pixmaps' pixels as images.
enum class FloorDraw { Pixmaps, Retint, Images };

void drawFloor(QPainter& p, const std::vector<FloorItem>& items, FloorDraw draw)
{
    for (const FloorItem& item : items) {
        p.setTransform(item.transform);
        p.setOpacity(item.opacity);
        if (draw == FloorDraw::Images)
            p.drawImage(item.rect, item.image);
        else
            p.drawPixmap(item.rect, draw == FloorDraw::Retint && item.tinted
                                        ? tintedCopy(item.texture, item.tint, item.opacity)
                                        : item.pixmap);
    }
}

void renderFloor(QImage& image, const std::vector<FloorItem>& items, FloorDraw draw = FloorDraw::Pixmaps)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawFloor(p, items, draw);
}

// The items of every animation of the package at dir as the floor draws them, by item count,
// from the textures' @<scale>x variants when scale is above 1 (on the same logical rectangles).
std::map<int, std::vector<FloorItem>> readFloors(const QString& dir, int scale)
{
    std::ifstream stream((dir + "/paint.flajson").toStdString(), std::ios::binary);
    Json::Reader reader;
    Json::Value root;
    reader.parse(stream, root, true);
    std::map<int, std::vector<FloorItem>> floors;
    std::map<std::string, QPixmap> pixmaps;
    for (const Json::Value& anim : root["anims"]) {
        const int n = int(anim["layers"].size());
        std::vector<FloorItem>& items = floors[n];
        // The library paints a frame's list from its last layer to its first.
        for (int l = n - 1; l >= 0; --l) {
            const Json::Value& k = anim["layers"][l]["frames"][0];
            const std::string tex = k["texName"].asString();
            QPixmap& pixmap = pixmaps[tex];
            if (pixmap.isNull()) {
                const QString path = dir + "/paint/" + QString::fromStdString(tex);
                pixmap = QPixmap(scale > 1 ? marlu::textureVariantPath(path, scale) : path);
                pixmap.setDevicePixelRatio(scale);
            }
            FloorItem item;
            item.texture = pixmap;
            const float w = float(pixmap.width() / scale);
            const float h = float(pixmap.height() / scale);
            item.transform = itemTransform(QSize(kCanvasWidth, kCanvasHeight), k, w, h);
            item.rect = QRect(0, 0, int(w), int(h));
            item.opacity = float(k["alpha"].asInt()) / 255.0f;
            item.tint.setRgb(k["r"].asInt(), k["g"].asInt(), k["b"].asInt(), k["a"].asInt());
            item.tinted = item.tint.value() != 0;
            item.pixmap = item.tinted ? tintedCopy(pixmap, item.tint, item.opacity) : pixmap;
            item.image = item.pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            items.push_back(item);
        }
    }
    return floors;
}

class PaintFixture
{
public:
    static PaintFixture& get()
    {
        return sharedFixture<PaintFixture>([] { return new PaintFixture; });
    }

    marlu::RezuvEvar view{nullptr};
    QImage image{kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied};
    std::map<int, std::vector<FloorItem>> floors; // by item count
    std::map<int, long> differences;              // library against floor, by item count
    std::map<int, long> covered;                  // pixels the library's frame covers

    // Makes every following paint draw frame kFrame of the animation of n items.
    void playFrame(int n, bool mirrored)
    {
        view.play(std::vector<std::string>{"n" + std::to_string(n)}, 0, kFrame, kFrame + 1, mirrored);
    }

    void renderLibrary(QImage& target) { view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren); }

private:
    PaintFixture()
    {
        dir = ensurePackage("paint", {"paint"});
        view.resize(kCanvasWidth, kCanvasHeight);
        image.fill(Qt::transparent);
        if (!view.reload("paint", dir.toStdString(), 1.0f, false)) {
            std::fprintf(stderr, "paint: reload failed\n");
            return;
        }
        floors = readFloors(dir, 1);
        playFrame(1000, false);
        waitForFrame([this](QImage& target) { renderLibrary(target); }, image.size(), 1);
        for (auto& entry : floors)
            compare(entry.first);
    }

    void compare(int n)
    {
        QImage library(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
        QImage floor(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
        library.fill(Qt::transparent);
        floor.fill(Qt::transparent);
        playFrame(n, false);
        renderLibrary(library);
        renderFloor(floor, floors[n]);
        differences[n] = differingPixels(library, floor, 8);
        covered[n] = opaquePixels(library);
        if (differences[n] * 100 > covered[n])
            std::fprintf(stderr, "paint n%d: library and floor differ in %ld of %ld pixels\n", n, differences[n],
                         covered[n]);
    }

    QString dir;
};

void paintLibrary(benchmark::State& state, int n, bool mirrored)
{
    PaintFixture& f = PaintFixture::get();
    f.playFrame(n, mirrored);
    const long logged = loggedLines();
    for (auto _ : state)
        f.renderLibrary(f.image);
    state.counters["items"] = n;
    state.counters["differing_pixels"] = double(f.differences[n]);
    state.counters["covered_pixels"] = double(f.covered[n]);
    state.counters["log_lines_per_frame"] = double(loggedLines() - logged) / double(state.iterations());
}

void paintFloor(benchmark::State& state, int n, FloorDraw draw)
{
    PaintFixture& f = PaintFixture::get();
    const std::vector<FloorItem>& items = f.floors[n];
    for (auto _ : state)
        renderFloor(f.image, items, draw);
    state.counters["items"] = n;
}

// The paint package with an @2x variant of every texture (its 1x image at twice the pixels),
// one frame painted at device pixel ratio 2.
class HiDpiFixture
{
public:
    static constexpr int kItems = 100;
    static constexpr int kRatio = 2;

    static HiDpiFixture& get()
    {
        return sharedFixture<HiDpiFixture>([] { return new HiDpiFixture; });
    }

    marlu::RezuvEvar view{nullptr};
    QImage image{kCanvasWidth * kRatio, kCanvasHeight * kRatio, QImage::Format_ARGB32_Premultiplied};
    std::vector<FloorItem> floor;
    long difference = 0;

    void renderLibrary(QImage& target) { view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren); }

private:
    HiDpiFixture()
    {
        const QString dir = ensurePackage("paint-hidpi", {"paint"});
        writeVariants(dir + "/paint");
        image.setDevicePixelRatio(kRatio);
        image.fill(Qt::transparent);
        view.resize(kCanvasWidth, kCanvasHeight);
        if (!view.reload("paint", dir.toStdString(), 1.0f, false)) {
            std::fprintf(stderr, "paint-hidpi: reload failed\n");
            return;
        }
        floor = readFloors(dir, kRatio)[kItems];
        view.play(std::vector<std::string>{"n" + std::to_string(kItems)}, 0, kFrame, kFrame + 1, false);
        waitForFrame([this](QImage& target) { renderLibrary(target); }, image.size(), kRatio);

        QImage library(image.size(), QImage::Format_ARGB32_Premultiplied);
        QImage plain(image.size(), QImage::Format_ARGB32_Premultiplied);
        for (QImage* target : {&library, &plain}) {
            target->setDevicePixelRatio(kRatio);
            target->fill(Qt::transparent);
        }
        renderLibrary(library);
        renderFloor(plain, floor);
        difference = differingPixels(library, plain, 8);
    }

    static void writeVariants(const QString& folder)
    {
        for (const QString& name : QDir(folder).entryList({"*.png"}, QDir::Files)) {
            if (name.contains('@'))
                continue;
            const QImage base(folder + "/" + name);
            base.scaled(base.size() * kRatio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .save(marlu::textureVariantPath(folder + "/" + name, kRatio), "PNG");
        }
    }
};

void paintHiDpiLibrary(benchmark::State& state)
{
    HiDpiFixture& f = HiDpiFixture::get();
    for (auto _ : state)
        f.renderLibrary(f.image);
    state.counters["items"] = HiDpiFixture::kItems;
    state.counters["differing_pixels"] = double(f.difference);
}

void paintHiDpiFloor(benchmark::State& state)
{
    HiDpiFixture& f = HiDpiFixture::get();
    for (auto _ : state)
        renderFloor(f.image, f.floor);
    state.counters["items"] = HiDpiFixture::kItems;
}

} // namespace

void registerPaint()
{
    // Many short repetitions, interleaved at random by run-bench.sh: the fastest of each
    // benchmark then comes from the same quiet moments of a shared machine.
    const double minTime = options().quick ? 0.05 : 0.1;
    const int repetitions = options().quick ? 7 : 15;
    for (int n : {10, 100, 1000}) {
        const std::string size = std::to_string(n);
        auto add = [&](const std::string& name, std::function<void(benchmark::State&)> f) {
            timed(benchmark::RegisterBenchmark(name.c_str(), f), repetitions, minTime)
                ->Unit(benchmark::kMicrosecond)->UseRealTime();
        };
        add("paint/library/" + size, [n](benchmark::State& s) { paintLibrary(s, n, false); });
        add("paint/floor/" + size, [n](benchmark::State& s) { paintFloor(s, n, FloorDraw::Pixmaps); });
        // References: what tinting on every frame, without kept copies, costs; and what drawing
        // the same pixels as ARGB32_Premultiplied images instead of pixmaps costs.
        add("paint/retint/" + size, [n](benchmark::State& s) { paintFloor(s, n, FloorDraw::Retint); });
        add("paint/floor-image/" + size, [n](benchmark::State& s) { paintFloor(s, n, FloorDraw::Images); });
        add("paint/mirrored/" + size, [n](benchmark::State& s) { paintLibrary(s, n, true); });
    }
    for (const auto& [name, f] : {std::make_pair("paint/hidpi/library", &paintHiDpiLibrary),
                                  std::make_pair("paint/hidpi/floor", &paintHiDpiFloor)}) {
        timed(benchmark::RegisterBenchmark(name, f), repetitions, minTime)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

} // namespace bench
