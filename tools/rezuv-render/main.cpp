// SPDX-License-Identifier: MIT
// rezuv-render: renders exact frames of a RezuvEvar package to PNG files, without a display.

#include "FrameRenderer.h"
#include "SamplePackage.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

// Turns a command line into PNG files of single animation frames, plus an optional grid of them,
// drawn by a FrameRenderer without showing anything. main() runs the steps in a fixed order: the
// options are read and checked for form, the package and its documents are looked up, the renderer
// loads them, and only then can animation names and frame numbers be checked against what was
// loaded. Options carries the results from step to step, and later steps fill in what earlier ones
// left open. A step that returns an int gives 0 to go on or an exit status to stop with. Written
// paths go to stdout, while errors, warnings and library messages go to stderr, so a script can
// read the paths alone.
constexpr int kMaxCanvasSide = 8192;                 // keeps one frame below 256 MiB
// Checked in prepareOutput() at 4 bytes per pixel. A 200x200 frame takes 160000 bytes, so a grid
// may hold up to 3355 cells of that size, empty ones included.
constexpr qint64 kMaxSheetBytes = qint64(512) << 20; // what one contact sheet may take in memory
constexpr int kExitUsage = 2;                        // bad arguments
constexpr int kExitFailure = 1;                      // bad package or output

const char* const kUsage =
    "Renders exact frames of animations of a RezuvEvar package to PNG files, headless.\n"
    "\n"
    "Each frame is written to OUT/NAME_FFFF.png (NAME: the animations joined by '+',\n"
    "FFFF: the frame index), and every path written is printed on its own line.\n"
    "Several animations are drawn together on one timeline, later ones over earlier ones.\n"
    "Without --package the built-in sample package is used.\n"
    "\n"
    "Examples:\n"
    "  rezuv-render --package pkg --anim idle --out frames\n\n"
    "  rezuv-render --package pkg --document hero,fx --anim hero,sparks --frames 0-11 --contact-sheet\n\n"
    "  rezuv-render --anim walker --mirrored --frames 4 --size 320x240 --background white";

// The stream is made on first use and shared by errors, warnings and library messages. Its writers
// end with Qt::endl, which flushes, so nothing stays buffered when the program stops.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Hands the status back so that a caller can print the reason and return in one statement.
int fail(int status, const QString& reason)
{
    err() << "rezuv-render: " << reason << Qt::endl;
    return status;
}

// Blank parts are dropped after trimming too, so "hero, ,fx" gives hero and fx, and "," gives an
// empty list. The callers must handle that empty list.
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

// Text that is not a whole decimal number, or one too large for an int, gives nullopt. Negative
// numbers pass, so callers check the range themselves.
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
    // The conversion accepts "inf" and "nan" as numbers, so success alone is not enough to rule
    // them out.
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// "N", "A-B" (inclusive), "A-" (to the last frame) or "all".
struct FrameRange
{
    int first = 0;
    int last = -1; // -1: the last frame of the animations
};

// Checks the form only, since the number of frames is not known before the package is loaded. "3"
// gives 3 to 3, "3-7" gives 3 to 7, and "3-" gives 3 to -1, the open end. A reversed "7-3" passes
// here and is refused in chooseAnimations().
std::optional<FrameRange> parseRange(const QString& text)
{
    const QString t = text.trimmed();
    if (t == "all")
        return FrameRange{};
    // The dash has a group of its own because it is what tells "3" from "3-": the third group is
    // empty in both. The leading minus is accepted so that "-5" is later answered with the valid
    // frame numbers instead of a syntax error.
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

// Characters outside the listed set become "_", so "a/b" gives "a_b" and a slash in an animation
// name cannot point into another directory. The plus sign is kept because it joins the names.
QString fileStem(const QStringList& animations)
{
    QString stem = animations.join('+');
    static const QRegularExpression unsafe("[^A-Za-z0-9._+-]");
    stem.replace(unsafe, "_");
    return stem.isEmpty() ? QStringLiteral("frame") : stem;
}

// The name order matters beyond tidiness: the first document decides which animation is drawn when
// --anim is not given. The suffix is cut off by length, so "hero.flajson" gives "hero", and
// readPackage() adds it again.
QStringList documentsOf(const QString& dir)
{
    QStringList names;
    const QStringList files = QDir(dir).entryList({"*.flajson"}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names << file.left(file.size() - int(qstrlen(".flajson")));
    return names;
}

// A global because a Qt message handler is a plain function and cannot carry state of its own.
// main() sets it before it installs the handler.
bool verbose = false;

// The library reports its routine steps on the debug channel; only --verbose shows them.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !verbose)
        return;
    err() << message << Qt::endl;
}

// The application needs a platform though it shows nothing: the offscreen one when there is
// no display.
void chooseHeadlessPlatform()
{
    // An empty display variable counts as no display. A QT_QPA_PLATFORM already in the environment
    // is left alone, so the user's choice wins.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// What the command line asks for, once read and checked.
struct Options
{
    FrameRenderer::Settings settings;      // the package and documents are filled in by readPackage()
    QString packageDir;                    // as given, for messages
    // A set but empty list differs from an unset one: "--document ," is reported as an error and
    // does not fall back to the default. The same holds for the animations.
    std::optional<QStringList> documents;  // --document; unset: every document of the package
    std::optional<QStringList> animations; // --anim; unset: chosen from the loaded package
    QString framesText;                    // --frames as given, for messages
    FrameRange range;
    bool contactSheet = false;
    // prepareOutput() replaces this with the final number, at least 1, when a sheet is asked for.
    // writeFrames() divides by it and relies on that.
    int columns = 0; // of the contact sheet; 0: about the square root
    QString outDir;
};

// The frames to write, once the animations are known.
struct Frames
{
    int first = 0;
    int last = 0;
    // Both ends are included, so frames 3 to 7 count 5. chooseAnimations() keeps last at INT_MAX -
    // 1 or lower, so the sum cannot overflow.
    int count() const { return last - first + 1; }
};

// An option with a default here yields that text from value() when it is absent, so its read
// function parses the default like typed input and a changed default must stay parseable. Options
// without a default are tested with isSet() instead.
void addOptions(QCommandLineParser& cli)
{
    cli.setApplicationDescription(kUsage);
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({
        {{"p", "package"}, "Package directory (default: the sample package).", "dir"},
        {{"d", "document"},
         "Documents to load, comma separated (default: every .flajson of the package).",
         "names"},
        {{"a", "anim"},
         "Animations to draw, comma separated (default: the one named like the first document, "
         "else the first in name order).",
         "names"},
        {{"f", "frames"}, "Frames: N, A-B (inclusive), A- or all (default: all).", "range", "all"},
        {{"s", "size"}, "Canvas size in pixels (default: 200x200).", "WxH", "200x200"},
        {"scale", "Artwork scale, above 0 (default: 1).", "s", "1"},
        {"extra-scale", "Extra scale of the first animation, about the centre.", "x[,y]"},
        {{"m", "mirrored"}, "Draw every texture mirrored left to right."},
        {{"o", "out"}, "Output directory, created when missing (default: .).", "dir", "."},
        {"contact-sheet", "Also write all frames into one grid, OUT/NAME_sheet.png."},
        {"columns", "Columns of the contact sheet (default: about the square root).", "n"},
        {"background", "Fill behind the animation: a colour name or #rrggbb (default: transparent).",
         "colour", "transparent"},
        {"wait", "How long a blank frame may wait for its textures (default: 3000).", "ms", "3000"},
        {"verbose", "Also show the library's debug messages."},
    });
    cli.addPositionalArgument("package", "Package directory, instead of --package.", "[package]");
}

// Each read step returns 0, or the exit status after printing why.

int readPackageDir(const QCommandLineParser& cli, Options& options)
{
    const QStringList positional = cli.positionalArguments();
    // Naming the directory both ways is refused even if the two agree, so that neither silently
    // wins over the other.
    if (positional.size() > 1 || (positional.size() == 1 && cli.isSet("package")))
        return fail(kExitUsage, "one package directory only, got: " + positional.join(' ') + " (see --help)");
    options.packageDir = cli.isSet("package")   ? cli.value("package")
                         : positional.isEmpty() ? rezuvsample::directory()
                                                : positional.first();
    if (options.packageDir.isEmpty())
        return fail(kExitFailure, "the built-in sample package cannot be found; give --package");
    return 0;
}

int readCanvas(const QCommandLineParser& cli, FrameRenderer::Settings& settings)
{
    const QString text = cli.value("size");
    // At most five digits a side keeps both numbers within an int, so the conversions below cannot
    // fail. Zero still matches and is caught by the range check.
    static const QRegularExpression sizePattern("^(\\d{1,5})x(\\d{1,5})$");
    const QRegularExpressionMatch size = sizePattern.match(text.trimmed());
    if (!size.hasMatch())
        return fail(kExitUsage, "bad --size '" + text + "': expected WxH, for example 200x200");
    settings.canvas = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    const QSize& canvas = settings.canvas;
    if (canvas.width() < 1 || canvas.height() < 1 || canvas.width() > kMaxCanvasSide
        || canvas.height() > kMaxCanvasSide)
        return fail(
            kExitUsage,
            QString("bad --size '%1': each side must be 1 to %2 pixels").arg(text).arg(kMaxCanvasSide));
    return 0;
}

int readScales(const QCommandLineParser& cli, FrameRenderer::Settings& settings)
{
    const std::optional<float> scale = parsePositive(cli.value("scale"));
    if (!scale)
        return fail(kExitUsage, "bad --scale '" + cli.value("scale") + "': expected a number above 0");
    settings.scale = *scale;
    if (cli.isSet("extra-scale")) {
        const QStringList parts = cli.value("extra-scale").split(',');
        // One value serves both axes: "2" gives 2 and 2, while "2,3" gives 2 and 3. With three
        // parts x is left unset and y copies it, so the check below refuses them. "2," is refused
        // as well, because its empty second part does not parse.
        const std::optional<float> x = parts.size() <= 2 ? parsePositive(parts.value(0)) : std::nullopt;
        const std::optional<float> y = parts.size() == 2 ? parsePositive(parts.value(1)) : x;
        if (!x || !y)
            return fail(kExitUsage,
                        "bad --extra-scale '" + cli.value("extra-scale") + "': expected x or x,y above 0");
        settings.extraScaleX = *x;
        settings.extraScaleY = *y;
    }
    settings.mirrored = cli.isSet("mirrored");
    return 0;
}

int readBackground(const QCommandLineParser& cli, FrameRenderer::Settings& settings)
{
    const QString name = cli.value("background").trimmed();
    settings.background = QColor(name);
    if (!settings.background.isValid())
        return fail(kExitUsage, "bad --background '" + name + "': expected a colour name or #rrggbb");
    return 0;
}

// The limit applies once, to the wait in FrameRenderer::load(), and not to the frames one by one.
int readWait(const QCommandLineParser& cli, FrameRenderer::Settings& settings)
{
    const std::optional<int> wait = parseInt(cli.value("wait"));
    if (!wait || *wait < 0)
        return fail(kExitUsage, "bad --wait '" + cli.value("wait") + "': expected milliseconds, 0 or more");
    settings.waitMs = *wait;
    return 0;
}

int readSheet(const QCommandLineParser& cli, Options& options)
{
    options.contactSheet = cli.isSet("contact-sheet");
    // Left at 0 when the option is absent, which makes prepareOutput() choose. A typed 0 is
    // refused, so it cannot be used to ask for that choice.
    if (cli.isSet("columns")) {
        const std::optional<int> columns = parseInt(cli.value("columns"));
        if (!columns || *columns < 1)
            return fail(kExitUsage,
                        "bad --columns '" + cli.value("columns") + "': expected a number above 0");
        options.columns = *columns;
    }
    return 0;
}

int readFrames(const QCommandLineParser& cli, Options& options)
{
    options.framesText = cli.value("frames");
    const std::optional<FrameRange> range = parseRange(options.framesText);
    if (!range)
        return fail(kExitUsage, "bad --frames '" + options.framesText + "': expected N, A-B, A- or all");
    options.range = *range;
    return 0;
}

// Reads every option in the order its errors are reported.
int readOptions(const QCommandLineParser& cli, Options& options)
{
    if (const int status = readPackageDir(cli, options))
        return status;
    // These four share one signature, with the renderer settings as their target, and can run from
    // a list. The other read functions take the whole Options and are called on their own.
    for (const auto read : {readCanvas, readScales, readBackground, readWait})
        if (const int status = read(cli, options.settings))
            return status;
    if (const int status = readSheet(cli, options))
        return status;
    if (const int status = readFrames(cli, options))
        return status;
    if (cli.isSet("document"))
        options.documents = splitList(cli.value("document"));
    if (cli.isSet("anim"))
        options.animations = splitList(cli.value("anim"));
    // The cleaned path has its redundant separators removed, as file names are later appended to
    // it after a "/".
    options.outDir = QDir::cleanPath(cli.value("out"));
    return 0;
}

// Fills in the package directory and the documents to load, each checked to be there.
int readPackage(Options& options)
{
    const QString& dir = options.packageDir;
    FrameRenderer::Settings& settings = options.settings;
    if (!QFileInfo(dir).isDir())
        return fail(kExitFailure, "no package directory at " + dir);
    settings.packageDir = QDir::cleanPath(dir);
    settings.documents = options.documents ? *options.documents : documentsOf(dir);
    if (settings.documents.isEmpty())
        return fail(kExitFailure, options.documents ? QString("--document names no document")
                                                    : "no .flajson document in " + dir);
    // Looking for the files before loading lets the message name the missing document, where a
    // failed load() only reports that the package was rejected.
    for (const QString& document : settings.documents) {
        const QString path = settings.packageDir + "/" + document + ".flajson";
        if (!QFileInfo(path).isFile())
            return fail(kExitFailure,
                        "no document '" + document + "' in " + dir + " (" + path + " is missing)");
    }
    return 0;
}

// Fills in the animations to draw, each checked to be loaded, and the frames to write.
int chooseAnimations(Options& options, const FrameRenderer& renderer, Frames& frames)
{
    FrameRenderer::Settings& settings = options.settings;
    const QStringList known = renderer.animationNames();
    if (options.animations) {
        settings.animations = *options.animations;
    } else {
        if (known.isEmpty())
            return fail(kExitFailure,
                        "the documents " + settings.documents.join(", ") + " have no animations");
        // readPackage() has already refused an empty document list, so first() is valid here.
        settings.animations << (known.contains(settings.documents.first()) ? settings.documents.first()
                                                                           : known.first());
    }
    if (settings.animations.isEmpty())
        return fail(kExitUsage, "--anim names no animation");
    unsigned int frameCount = 0;
    for (const QString& anim : settings.animations) {
        if (!known.contains(anim))
            return fail(kExitFailure, "no animation '" + anim + "' in " + settings.documents.join(", ")
                                          + " (it has: " + known.join(", ") + ")");
        // The longest animation sets the limit: with one of 12 frames and one of 30 drawn
        // together, frames 0 to 29 can be asked for.
        frameCount = std::max(frameCount, renderer.frameCount(anim));
    }
    // Must come before the subtraction below: the count is unsigned, and 0 - 1 would wrap to a
    // huge last frame.
    if (frameCount == 0)
        return fail(kExitFailure, "the animation " + settings.animations.join(", ") + " has no frames");
    // The cap leaves room for the frame + 1 that render() computes and for the last increment of
    // the loop in writeFrames().
    const int lastFrame = int(std::min<unsigned int>(frameCount - 1, INT_MAX - 1));
    frames.first = options.range.first;
    // A negative end means up to the last frame: with 12 frames "8-" becomes 8 to 11. A typed "-5"
    // also gets its end replaced here, but its negative start fails the check that follows, as
    // does "3-12", whose end is past 11.
    frames.last = options.range.last < 0 ? lastFrame : options.range.last;
    if (frames.first < 0 || frames.last < frames.first || frames.last > lastFrame)
        return fail(kExitUsage, QString("bad --frames '%1': %2 has the frames 0-%3")
                                    .arg(options.framesText, settings.animations.join('+'))
                                    .arg(lastFrame));
    return 0;
}

// Creates the output directory and settles the columns of the contact sheet, if one is asked for.
int prepareOutput(Options& options, const Frames& frames)
{
    // mkpath() also succeeds when the directory already exists, so repeated runs can share one.
    if (!QDir().mkpath(options.outDir))
        return fail(kExitFailure, "cannot create the output directory " + options.outDir);
    if (!options.contactSheet)
        return 0;
    const QSize canvas = options.settings.canvas;
    const int count = frames.count();
    // More columns than frames would only add empty cells, so 10 columns for 4 frames become 4.
    // Without --columns, 12 frames give a root of about 3.46, rounded up to 4 columns.
    const int columns = options.columns ? std::min(options.columns, count)
                                        : int(std::ceil(std::sqrt(double(count))));
    // Rounds up so that a partly filled last row is counted: 13 frames in 4 columns give 16 / 4 =
    // 4 rows. The count is at least 1 here, so columns is never 0.
    const int rows = (count + columns - 1) / columns;
    // The product is computed in 64 bits because it can exceed an int. Passing this check also
    // keeps the sheet's width and height, computed as plain ints in writeFrames(), in range.
    if (qint64(columns) * canvas.width() * rows * canvas.height() * 4 > kMaxSheetBytes)
        return fail(kExitUsage,
                    "the contact sheet would be too large; render fewer frames or a smaller --size");
    options.columns = columns;
    return 0;
}

// Writes each frame, and the contact sheet when one is asked for, printing every path written.
int writeFrames(const Options& options, FrameRenderer& renderer, const Frames& frames)
{
    const FrameRenderer::Settings& settings = options.settings;
    const QSize canvas = settings.canvas;
    QTextStream out(stdout);
    const QString stem = fileStem(settings.animations);
    QImage sheet;
    // Declared after the sheet so that it is destroyed first: an early return in the loop leaves
    // it active, and a painter must not outlive the image it paints on.
    QPainter sheetPainter;
    if (options.contactSheet) {
        const int rows = (frames.count() + options.columns - 1) / options.columns;
        sheet = QImage(canvas.width() * options.columns, canvas.height() * rows,
                       QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Filling it also gives the unused cells of the last
        // row the background.
        sheet.fill(settings.background);
        if (!sheet.isNull())
            sheetPainter.begin(&sheet);
    }
    for (int frame = frames.first; frame <= frames.last; ++frame) {
        const QImage image = renderer.render(frame);
        // A blank frame may be what the animation really shows, so it brings a warning, is still
        // written and does not change the exit status.
        if (renderer.lastFrameBlank())
            err() << "rezuv-render: warning: frame " << frame << " of " << settings.animations.join('+')
                  << " is blank" << Qt::endl;
        // The number is padded to four digits, so frame 7 ends in _0007 and the files sort in
        // frame order up to 9999. Longer numbers are written in full.
        const QString path = QString("%1/%2_%3.png").arg(options.outDir, stem).arg(frame, 4, 10, QChar('0'));
        if (!image.save(path, "PNG"))
            return fail(kExitFailure, "cannot write " + path);
        out << path << Qt::endl;
        if (sheetPainter.isActive()) {
            // Cells count from the first frame written, not from frame 0, so a range of 8-11
            // starts in the top left cell. With 4 columns of 200x200 frames, index 6 lands in
            // column 2, row 1, at 400,200.
            const int index = frame - frames.first;
            // The frame already contains the background. Copying its pixels, alpha included,
            // avoids blending a half transparent background over the same one in the sheet.
            sheetPainter.setCompositionMode(QPainter::CompositionMode_Source);
            sheetPainter.drawImage(QPoint(index % options.columns * canvas.width(),
                                          index / options.columns * canvas.height()),
                                   image);
        }
    }
    if (!sheetPainter.isActive())
        return 0;
    // Painting has to be finished before the sheet is encoded.
    sheetPainter.end();
    const QString path = QString("%1/%2_sheet.png").arg(options.outDir, stem);
    if (!sheet.save(path, "PNG"))
        return fail(kExitFailure, "cannot write " + path);
    out << path << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must run before the application object is constructed, because that is when Qt picks its
    // platform plugin.
    chooseHeadlessPlatform();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(REZUV_PROGRAM_NAME);
    QGuiApplication::setApplicationVersion(REZUV_PROGRAM_VERSION);

    QCommandLineParser cli;
    addOptions(cli);
    // parse() only reports errors, whereas process() would exit by itself with its own status. The
    // price is that help and version have to be handled here. Both calls end the program, so they
    // take effect before any option value is checked.
    if (!cli.parse(QCoreApplication::arguments()))
        return fail(kExitUsage, cli.errorText() + " (see --help)");
    if (cli.isSet("help"))
        cli.showHelp(0);
    if (cli.isSet("version"))
        cli.showVersion();
    verbose = cli.isSet("verbose");
    qInstallMessageHandler(messageHandler);

    Options options;
    if (const int status = readOptions(cli, options))
        return status;
    if (const int status = readPackage(options))
        return status;
    // The renderer copies the settings, so the package directory and documents must be filled in
    // by now, and later changes to options do not reach it.
    FrameRenderer renderer(options.settings);
    if (!renderer.load())
        return fail(kExitFailure, "the package " + options.packageDir + " does not load (documents "
                                      + options.settings.documents.join(", ") + "); rezuv-lint "
                                      + options.packageDir + " tells why");
    Frames frames;
    if (const int status = chooseAnimations(options, renderer, frames))
        return status;
    if (const int status = prepareOutput(options, frames))
        return status;
    // The animations were chosen after the renderer took its copy of the settings, so they are
    // handed over separately. Without this, render() would draw the list as it was at
    // construction, which is empty.
    renderer.setAnimations(options.settings.animations);
    return writeFrames(options, renderer, frames);
}
