// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include <json/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>

namespace bench {

namespace {

// Gives the benchmarks their inputs, process measurements and image checks. Options, the teardown
// list and the log counter are shared by the whole process, and main fills in the options first
// because ensurePackage and timed read them when called. Failing to generate a package or open its
// manifest ends the process with code 2, whereas the memory readers and the local server report
// failure through their return value. Teardowns collect while benchmarks run, and main runs them
// after the last one.
std::vector<std::function<void()>>& teardowns()
{
    static std::vector<std::function<void()>> list;
    return list;
}

// Atomic because Qt calls the message handler on whichever thread logs.
std::atomic_long logCount{0};

void countingHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        ++logCount;
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

Options& options()
{
    static Options o;
    return o;
}

QString ensurePackage(const QString& name, const QStringList& generatorArgs)
{
    const QString out = options().dataDir + "/" + name;
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args{QStringLiteral(REZUV_BENCH_DIR "/gen_package.py")};
    args << generatorArgs << "--out" << out;
    generator.start("python3", args);
    // Waits without a time limit. A generator that could not start also makes waitForFinished
    // return false, and the exit code means something only after a normal exit.
    if (!generator.waitForFinished(-1) || generator.exitStatus() != QProcess::NormalExit
        || generator.exitCode() != 0) {
        std::fprintf(stderr, "gen_package.py %s failed\n", qPrintable(generatorArgs.join(' ')));
        std::exit(2);
    }
    return out;
}

QJsonObject manifest(const QString& packageDir)
{
    QFile file(packageDir + "/manifest.json");
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no manifest in %s\n", qPrintable(packageDir));
        std::exit(2);
    }
    // Unparsable JSON gives an empty object instead of an exit, so numbers looked up in it read as
    // 0.
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::vector<std::string> toStrings(const QJsonValue& array)
{
    std::vector<std::string> out;
    for (const QJsonValue& v : array.toArray())
        out.push_back(v.toString().toStdString());
    return out;
}

benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b, int repetitions, double minTime,
                                      int iterations)
{
    if (options().profile)
        return b->Iterations(1)->Repetitions(1);
    b->Repetitions(repetitions);
    // Google Benchmark accepts a fixed iteration count or a minimum time, not both, so minTime is
    // ignored when iterations is above 0.
    if (iterations > 0)
        b->Iterations(iterations);
    else
        b->MinTime(minTime);
    return b;
}

namespace {

// The bytes of a "Name:   N kB" line of /proc/self/status, 0 without it.
qint64 statusBytes(const QByteArray& name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon keeps a longer field name from matching. "VmRSS:  5120 kB" is cut to "5120"
        // and gives 5120 * 1024 = 5242880.
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

qint64 residentBytes()
{
    return statusBytes("VmRSS");
}

qint64 peakResidentBytes()
{
    return statusBytes("VmHWM");
}

void resetPeakResident()
{
    QFile refs("/proc/self/clear_refs");
    // Linux then lowers VmHWM to the current resident size, so peakResidentBytes covers only what
    // follows. If the file cannot be opened, the old peak stays.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

qint64 heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped outside the malloc arenas and counted separately, hence the sum.
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

void releaseFreeHeap()
{
    malloc_trim(0);
}

double processCpuSeconds()
{
    timespec ts{};
    // Sums the CPU time of all threads, so a difference can exceed the wall time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

LocalServer::~LocalServer()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.closeWriteChannel(); // serve.py ends when its input closes
    // The second wait lets the killed process end before the QProcess member is destroyed.
    if (!server.waitForFinished(3000)) {
        server.kill();
        server.waitForFinished(3000);
    }
}

std::string LocalServer::start(const QString& folder, const QString& name)
{
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setReadChannel(QProcess::StandardOutput);
    server.start("python3", {QStringLiteral(REZUV_BENCH_DIR "/serve.py"), folder});
    // Blocks until the server prints its first line, which is used below as the port.
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the local server for %s did not start\n", qPrintable(folder));
        return std::string();
    }
    return "http://127.0.0.1:" + server.readLine().trimmed().toStdString() + "/" + name.toStdString();
}

bool removeTree(const QString& path)
{
    QDir dir(path);
    return !dir.exists() || dir.removeRecursively();
}

// Both images need 32-bit pixels, and b must be at least as large as a. With slack 8, channel
// values 100 and 108 match but 100 and 109 differ; a pixel counts once however many channels
// differ.
long differingPixels(const QImage& a, const QImage& b, int slack)
{
    long count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = ra[x], pb = rb[x];
            if (std::abs(qRed(pa) - qRed(pb)) > slack || std::abs(qGreen(pa) - qGreen(pb)) > slack
                || std::abs(qBlue(pa) - qBlue(pb)) > slack || std::abs(qAlpha(pa) - qAlpha(pb)) > slack)
                ++count;
        }
    }
    return count;
}

long opaquePixels(const QImage& image)
{
    long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Partly transparent pixels count too: only alpha 0 is left out.
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(row[x]) != 0;
    }
    return count;
}

void waitForFrame(const std::function<void(QImage&)>& render, const QSize& size, qreal ratio)
{
    QImage previous;
    for (int attempt = 0; attempt < 100; ++attempt) {
        runEventLoop(50);
        QImage now(size, QImage::Format_ARGB32_Premultiplied);
        now.setDevicePixelRatio(ratio);
        now.fill(Qt::transparent);
        render(now);
        // Two equal blank frames do not count as settled, since textures may still be loading.
        // After 100 attempts, at least 5 seconds, the function only prints a message and returns.
        if (!previous.isNull() && now == previous && opaquePixels(now) > 0)
            return;
        previous = now;
    }
    std::fprintf(stderr, "paint: the frame never settled\n");
}

void addTeardown(std::function<void()> f)
{
    teardowns().push_back(std::move(f));
}

void runTeardowns()
{
    // Last added runs first. A teardown must not call addTeardown, as growing the vector can
    // invalidate these iterators.
    for (auto it = teardowns().rbegin(); it != teardowns().rend(); ++it)
        (*it)();
    teardowns().clear();
}

void installMessageCounter()
{
    qInstallMessageHandler(countingHandler);
}

long loggedLines()
{
    return logCount.load();
}

QTransform itemTransform(const QSize& canvas, const Json::Value& k, float w, float h)
{
    QTransform t;
    // Item coordinates start at the canvas centre with y upwards. On an 800x600 canvas, x 10 and y
    // 20 land at (410, 280).
    t.translate(k["x"].asFloat() + float(canvas.width()) * 0.5f,
                float(canvas.height()) * 0.5f - k["y"].asFloat());
    const float skewX = k["skewX"].asFloat();
    const float skewY = k["skewY"].asFloat();
    QTransform skew;
    // Equal skews are a plain rotation in degrees; otherwise each axis turns by its own angle,
    // converted to radians.
    if (skewX == skewY) {
        skew.rotate(skewX);
    } else {
        const float ax = skewX * 0.017453292f;
        const float ay = skewY * 0.017453292f;
        skew.setMatrix(float(std::cos(ay)), float(std::sin(ay)), 0, -float(std::sin(ax)), float(std::cos(ax)),
                       0, 0, 0, 1);
    }
    // QTransform applies the left factor first, and scale and translate also act before what is
    // already there. A point is therefore centred on the item, scaled, skewed and then moved, so
    // changing the order of these calls moves the pivot.
    t = skew * t;
    t.scale(k["scaleX"].asFloat(), k["scaleY"].asFloat());
    t.translate(w * -0.5f, h * -0.5f);
    return t;
}

} // namespace bench
