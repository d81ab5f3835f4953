// rezuv-render: renders exact frames of a RezuvEvar package to PNG files, without a display.

#include "FrameRenderer.h"
#include "SamplePackage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

constexpr int kMaxCanvasSide = 8192;                   // keeps one frame below 256 MiB
constexpr qint64 kMaxSheetBytes = qint64(512) << 20;   // what one contact sheet may take in memory
constexpr int kExitUsage = 2;                          // bad arguments
constexpr int kExitFailure = 1;                        // bad package or output

const char* const kUsage =
    "Renders exact frames of animations of a RezuvEvar package to PNG files, headless.\n"
    "\n"
    "Each frame is written to OUT/NAME_FFFF.png (NAME: the animations joined by '+',\n"
    "FFFF: the frame index), and every path written is printed on its own line.\n"
    "Several animations are drawn together on one timeline, later ones over earlier ones.\n"
    "Without --package the built-in sample package is used.\n"
    "\n"
    "Examples:\n"
    "  rezuv-render --package pkg --anim idle --out frames\n"
    "  rezuv-render --package pkg --document hero,fx --anim hero,sparks --frames 0-11 --contact-sheet\n"
    "  rezuv-render --anim walker --mirrored --frames 4 --size 320x240 --background white";

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(int status, const QString& reason)
{
    err() << "rezuv-render: " << reason << Qt::endl;
    return status;
}

QStringList splitList(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

std::optional<int> parseInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<float> parsePositive(const QString& text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// "N", "A-B" (inclusive), "A-" (to the last frame) or "all".
struct FrameRange {
    int first = 0;
    int last = -1; // -1: the last frame of the animations
};

std::optional<FrameRange> parseRange(const QString& text)
{
    const QString t = text.trimmed();
    if (t == "all")
        return FrameRange{};
    static const QRegularExpression pattern("^(-?\\d+)(?:(-)(\\d*))?$");
    const QRegularExpressionMatch m = pattern.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<int> first = parseInt(m.captured(1));
    if (!first)
        return std::nullopt;
    FrameRange range;
    range.first = *first;
    if (m.captured(2).isEmpty()) {
        range.last = *first;
    } else if (!m.captured(3).isEmpty()) {
        const std::optional<int> last = parseInt(m.captured(3));
        if (!last)
            return std::nullopt;
        range.last = *last;
    }
    return range;
}

QString fileStem(const QStringList& animations)
{
    QString stem = animations.join('+');
    static const QRegularExpression unsafe("[^A-Za-z0-9._+-]");
    stem.replace(unsafe, "_");
    return stem.isEmpty() ? QStringLiteral("frame") : stem;
}

QStringList documentsOf(const QString& dir)
{
    QStringList names;
    const QStringList files = QDir(dir).entryList({"*.flajson"}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names << file.left(file.size() - int(qstrlen(".flajson")));
    return names;
}

bool verbose = false;

// The library reports its routine steps ("RezuvEvar-reload same" on every frame here) on
// the debug channel; only --verbose shows them.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !verbose)
        return;
    err() << message << Qt::endl;
}

// Use the offscreen platform by itself when there is nothing to show windows on.
void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName("rezuv-render");

    QCommandLineParser cli;
    cli.setApplicationDescription(kUsage);
    cli.addHelpOption();
    const QCommandLineOption packageOpt({"p", "package"}, "Package directory (default: the sample package).", "dir");
    const QCommandLineOption documentOpt({"d", "document"},
        "Documents to load, comma separated (default: every .flajson of the package).", "names");
    const QCommandLineOption animOpt({"a", "anim"},
        "Animations to draw, comma separated (default: the one named like the first document, "
        "else the first in name order).", "names");
    const QCommandLineOption framesOpt({"f", "frames"}, "Frames: N, A-B (inclusive), A- or all (default: all).",
                                       "range", "all");
    const QCommandLineOption sizeOpt({"s", "size"}, "Canvas size in pixels (default: 200x200).", "WxH", "200x200");
    const QCommandLineOption scaleOpt("scale", "Artwork scale, above 0 (default: 1).", "s", "1");
    const QCommandLineOption extraOpt("extra-scale", "Extra scale of the first animation, about the centre.",
                                      "x[,y]");
    const QCommandLineOption mirroredOpt({"m", "mirrored"}, "Draw every texture mirrored left to right.");
    const QCommandLineOption outOpt({"o", "out"}, "Output directory, created when missing (default: .).", "dir",
                                    ".");
    const QCommandLineOption sheetOpt("contact-sheet", "Also write all frames into one grid, OUT/NAME_sheet.png.");
    const QCommandLineOption columnsOpt("columns", "Columns of the contact sheet (default: about the square root).",
                                        "n");
    const QCommandLineOption backgroundOpt("background",
        "Fill behind the animation: a colour name or #rrggbb (default: transparent).", "colour", "transparent");
    const QCommandLineOption verboseOpt("verbose", "Also show the library's debug messages.");
    const QCommandLineOption waitOpt("wait", "How long a blank frame may wait for its textures (default: 3000).",
                                     "ms", "3000");
    cli.addOptions({packageOpt, documentOpt, animOpt, framesOpt, sizeOpt, scaleOpt, extraOpt, mirroredOpt, outOpt,
                    sheetOpt, columnsOpt, backgroundOpt, waitOpt, verboseOpt});
    cli.addPositionalArgument("package", "Package directory, instead of --package.", "[package]");

    if (!cli.parse(QCoreApplication::arguments()))
        return fail(kExitUsage, cli.errorText() + " (see --help)");
    if (cli.isSet("help"))
        cli.showHelp(0);

    verbose = cli.isSet(verboseOpt);
    qInstallMessageHandler(messageHandler);

    // Arguments.
    FrameRenderer::Settings settings;
    const QStringList positional = cli.positionalArguments();
    if (positional.size() > 1 || (positional.size() == 1 && cli.isSet(packageOpt)))
        return fail(kExitUsage, "one package directory only, got: " + positional.join(' ') + " (see --help)");
    QString packageDir = cli.isSet(packageOpt) ? cli.value(packageOpt)
                         : positional.isEmpty() ? rezuvsample::directory() : positional.first();
    if (packageDir.isEmpty())
        return fail(kExitFailure, "the built-in sample package cannot be unpacked; give --package");

    static const QRegularExpression sizePattern("^(\\d{1,5})x(\\d{1,5})$");
    const QRegularExpressionMatch size = sizePattern.match(cli.value(sizeOpt).trimmed());
    if (!size.hasMatch())
        return fail(kExitUsage, "bad --size '" + cli.value(sizeOpt) + "': expected WxH, for example 200x200");
    settings.canvas = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    if (settings.canvas.width() < 1 || settings.canvas.height() < 1 || settings.canvas.width() > kMaxCanvasSide
        || settings.canvas.height() > kMaxCanvasSide)
        return fail(kExitUsage, QString("bad --size '%1': each side must be 1 to %2 pixels")
                                    .arg(cli.value(sizeOpt)).arg(kMaxCanvasSide));

    const std::optional<float> scale = parsePositive(cli.value(scaleOpt));
    if (!scale)
        return fail(kExitUsage, "bad --scale '" + cli.value(scaleOpt) + "': expected a number above 0");
    settings.scale = *scale;

    if (cli.isSet(extraOpt)) {
        const QStringList parts = cli.value(extraOpt).split(',');
        const std::optional<float> x = parts.size() <= 2 ? parsePositive(parts.value(0)) : std::nullopt;
        const std::optional<float> y = parts.size() == 2 ? parsePositive(parts.value(1)) : x;
        if (!x || !y)
            return fail(kExitUsage, "bad --extra-scale '" + cli.value(extraOpt) + "': expected x or x,y above 0");
        settings.extraScaleX = *x;
        settings.extraScaleY = *y;
    }
    settings.mirrored = cli.isSet(mirroredOpt);

    const QString backgroundName = cli.value(backgroundOpt).trimmed();
    settings.background = QColor(backgroundName);
    if (!settings.background.isValid())
        return fail(kExitUsage, "bad --background '" + backgroundName + "': expected a colour name or #rrggbb");

    const std::optional<int> wait = parseInt(cli.value(waitOpt));
    if (!wait || *wait < 0)
        return fail(kExitUsage, "bad --wait '" + cli.value(waitOpt) + "': expected milliseconds, 0 or more");
    settings.waitMs = *wait;

    int columns = 0;
    if (cli.isSet(columnsOpt)) {
        const std::optional<int> c = parseInt(cli.value(columnsOpt));
        if (!c || *c < 1)
            return fail(kExitUsage, "bad --columns '" + cli.value(columnsOpt) + "': expected a number above 0");
        columns = *c;
    }

    const std::optional<FrameRange> range = parseRange(cli.value(framesOpt));
    if (!range)
        return fail(kExitUsage, "bad --frames '" + cli.value(framesOpt) + "': expected N, A-B, A- or all");

    // The package.
    if (!QFileInfo(packageDir).isDir())
        return fail(kExitFailure, "no package directory at " + packageDir);
    settings.packageDir = QDir::cleanPath(packageDir);
    settings.documents = cli.isSet(documentOpt) ? splitList(cli.value(documentOpt)) : documentsOf(packageDir);
    if (settings.documents.isEmpty())
        return fail(kExitFailure, cli.isSet(documentOpt) ? QString("--document names no document")
                                                         : "no .flajson document in " + packageDir);
    for (const QString& document : settings.documents) {
        const QString path = settings.packageDir + "/" + document + ".flajson";
        if (!QFileInfo(path).isFile())
            return fail(kExitFailure, "no document '" + document + "' in " + packageDir + " (" + path + " is missing)");
    }

    FrameRenderer renderer(settings);
    if (!renderer.load())
        return fail(kExitFailure, "the package " + packageDir + " does not load (documents " +
                                      settings.documents.join(", ") + "); rezuv-lint " + packageDir + " tells why");

    const QStringList known = renderer.animationNames();
    settings.animations = cli.isSet(animOpt) ? splitList(cli.value(animOpt)) : QStringList();
    if (!cli.isSet(animOpt)) {
        if (known.isEmpty())
            return fail(kExitFailure, "the documents " + settings.documents.join(", ") + " have no animations");
        settings.animations << (known.contains(settings.documents.first()) ? settings.documents.first()
                                                                            : known.first());
    }
    if (settings.animations.isEmpty())
        return fail(kExitUsage, "--anim names no animation");
    unsigned int frameCount = 0;
    for (const QString& anim : settings.animations) {
        if (!known.contains(anim))
            return fail(kExitFailure, "no animation '" + anim + "' in " + settings.documents.join(", ") +
                                          " (it has: " + known.join(", ") + ")");
        frameCount = std::max(frameCount, renderer.frameCount(anim));
    }
    if (frameCount == 0)
        return fail(kExitFailure, "the animation " + settings.animations.join(", ") + " has no frames");
    const int lastFrame = int(std::min<unsigned int>(frameCount - 1, INT_MAX - 1));
    const int first = range->first;
    const int last = range->last < 0 ? lastFrame : range->last;
    if (first < 0 || last < first || last > lastFrame)
        return fail(kExitUsage, QString("bad --frames '%1': %2 has the frames 0-%3")
                                    .arg(cli.value(framesOpt), settings.animations.join('+')).arg(lastFrame));

    // The output.
    const QString outDir = QDir::cleanPath(cli.value(outOpt));
    if (!QDir().mkpath(outDir))
        return fail(kExitFailure, "cannot create the output directory " + outDir);
    const int count = last - first + 1;
    if (cli.isSet(sheetOpt)) {
        const int c = columns ? std::min(columns, count) : int(std::ceil(std::sqrt(double(count))));
        const int rows = (count + c - 1) / c;
        if (qint64(c) * settings.canvas.width() * rows * settings.canvas.height() * 4 > kMaxSheetBytes)
            return fail(kExitUsage, "the contact sheet would be too large; render fewer frames or a smaller --size");
        columns = c;
    }

    renderer.setAnimations(settings.animations);

    QTextStream out(stdout);
    const QString stem = fileStem(settings.animations);
    QImage sheet;
    if (columns) {
        const int rows = (count + columns - 1) / columns;
        sheet = QImage(settings.canvas.width() * columns, settings.canvas.height() * rows,
                       QImage::Format_ARGB32_Premultiplied);
        sheet.fill(settings.background);
    }
    QPainter sheetPainter;
    if (!sheet.isNull())
        sheetPainter.begin(&sheet);
    for (int frame = first; frame <= last; ++frame) {
        const QImage image = renderer.render(frame);
        if (renderer.lastFrameBlank())
            err() << "rezuv-render: warning: frame " << frame << " of " << settings.animations.join('+')
                  << " is blank" << Qt::endl;
        const QString path = QString("%1/%2_%3.png").arg(outDir, stem).arg(frame, 4, 10, QChar('0'));
        if (!image.save(path, "PNG"))
            return fail(kExitFailure, "cannot write " + path);
        out << path << Qt::endl;
        if (sheetPainter.isActive()) {
            const int index = frame - first;
            sheetPainter.setCompositionMode(QPainter::CompositionMode_Source);
            sheetPainter.drawImage(QPoint(index % columns * settings.canvas.width(),
                                          index / columns * settings.canvas.height()), image);
        }
    }
    if (sheetPainter.isActive()) {
        sheetPainter.end();
        const QString path = QString("%1/%2_sheet.png").arg(outDir, stem);
        if (!sheet.save(path, "PNG"))
            return fail(kExitFailure, "cannot write " + path);
        out << path << Qt::endl;
    }
    return 0;
}
