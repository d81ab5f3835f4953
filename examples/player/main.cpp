// SPDX-License-Identifier: MIT
// rezuv-player: a window around one RezuvEvar, driven by hand or from its command line.

#include "PlayerWindow.h"
#include "SamplePackage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

// Kept apart from status 1, which main's quit timer gives for a failed load, play or screenshot,
// so a script can tell a bad command line from a bad run.
constexpr int kExitUsage = 2;

const char* const kDescription =
    "Plays the animations of a RezuvEvar package and logs its events.\n"
    "Without --package or --url it opens the built-in sample package and plays its main\n"
    "animation endlessly.\n"
    "\n"
    "Examples:\n"
    "  rezuv-player --package pkg --document hero --play idle,sparks --loops 2\n\n"
    "  rezuv-player --package pkg --document walker --play walker --mirrored --stop-frame 0\n\n"
    "  rezuv-player --url https://example.org/walker.zip --package cache/walker --document walker --play walker\n\n"
    "  rezuv-player --play star --loops 1 --log-stdout --quit-after 3000";

// Blank parts vanish: "a, ,b" gives "a" and "b", and an empty text gives an empty list, which the
// callers take as nothing named.
QStringList splitList(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

// No number, a number too large for int and one below the minimum all give nullopt; "-1" passes
// with minimum -1 but not with 0.
std::optional<int> toInt(const QString& text, int minimum)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= minimum ? std::optional<int>(v) : std::nullopt;
}

std::optional<double> toPositive(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) && v > 0 ? std::optional<double>(v) : std::nullopt;
}

// Returns the status it stands for, so a read step can print its reason and leave in one
// statement.
int usageError(const QString& reason)
{
    QTextStream(stderr) << "rezuv-player: " << reason << " (see --help)" << Qt::endl;
    return kExitUsage;
}

// What the command line asks for, once read and checked.
struct Options
{
    PlaySettings play;          // what is played once the package is loaded; no animations: nothing
    QString packageDir;         // with a URL: where it is installed
    QStringList documents;      // empty: every document of the package
    std::optional<QString> url; // unset: the package is on disk
    // Whole pixels, 0 to 9999 each way, as the pattern in readWindow lets through.
    QSize viewSize;
    bool logStdout = false;
    // Unset: the program runs until its window is closed. 0 is a real value and quits soon after
    // the event loop starts.
    std::optional<int> quitAfterMs;
    QString screenshot; // with quitAfterMs: where the window is saved on quitting
};

// The defaults are texts that pass through the same checks as typed values. An option without a
// default reads as an empty string when it is not given.
void addOptions(QCommandLineParser& cli)
{
    cli.setApplicationDescription(kDescription);
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({
        {{"p", "package"}, "Package directory (with --url: where it is installed).", "dir"},
        {{"d", "document"},
         "Documents to load, comma separated (default: every .flajson of the package; one with --url).",
         "names"},
        {"play", "Animations to play together, comma separated.", "names"},
        {"loops", "Loops to play; 0 plays endlessly (default: 0).", "n", "0"},
        {"start", "First frame of the cycle (default: 0).", "n", "0"},
        {"end", "End of the cycle, exclusive; -1: the last frame (default: -1).", "n", "-1"},
        {"stop-frame", "Frame to rest on after the last loop; -1: the end frame.", "n", "-1"},
        {"mirrored", "Draw every texture mirrored left to right."},
        {"scale", "Artwork scale (default: 1).", "s", "1"},
        {"extra-scale", "Extra scale of the first animation (default: 1).", "x[,y]", "1"},
        {"url", "Package archive to download when the package is not installed.", "url"},
        {"size", "Minimum size of the view (default: 200x200).", "WxH", "200x200"},
        {"log-stdout", "Also print every event log line on stdout."},
        {"quit-after", "Quit after this many milliseconds; the exit status is 1 when a load or play failed.",
         "ms"},
        {"screenshot", "With --quit-after: save the window as a PNG on quitting.", "file"},
    });
    // This only describes the argument in the help; the parser accepts any number of them, so
    // readPackage does the counting.
    cli.addPositionalArgument("package", "Package directory, instead of --package.", "[package]");
}

// Each read step returns 0, or the exit status after printing why.

int readPlaySettings(const QCommandLineParser& cli, PlaySettings& settings)
{
    // The one setting stored before the checks. The others are stored together at the end, once
    // every value has been read.
    settings.animations = splitList(cli.value("play"));
    const std::optional<int> loops = toInt(cli.value("loops"), 0);
    if (!loops)
        return usageError("bad --loops '" + cli.value("loops") + "': expected 0 or more");
    const std::optional<int> start = toInt(cli.value("start"), 0);
    if (!start)
        return usageError("bad --start '" + cli.value("start") + "': expected a frame index");
    const std::optional<int> end = toInt(cli.value("end"), -1);
    if (!end)
        return usageError("bad --end '" + cli.value("end") + "': expected a frame index or -1");
    const std::optional<int> stop = toInt(cli.value("stop-frame"), -1);
    if (!stop)
        return usageError("bad --stop-frame '" + cli.value("stop-frame") + "': expected a frame index or -1");
    const std::optional<double> scale = toPositive(cli.value("scale"));
    if (!scale)
        return usageError("bad --scale '" + cli.value("scale") + "': expected a number above 0");
    const QStringList extra = cli.value("extra-scale").split(',');
    // "2" scales both axes by 2 and "2,3" gives x 2 and y 3. "1,2,3" leaves x unset, and y then
    // copies that, so it is refused; "2," fails on its empty second part.
    const std::optional<double> extraX = extra.size() <= 2 ? toPositive(extra.value(0)) : std::nullopt;
    const std::optional<double> extraY = extra.size() == 2 ? toPositive(extra.value(1)) : extraX;
    if (!extraX || !extraY)
        return usageError("bad --extra-scale '" + cli.value("extra-scale") + "': expected x or x,y above 0");
    settings.loops = *loops;
    settings.startFrame = *start;
    settings.endFrame = *end;
    settings.stopFrame = *stop;
    settings.mirrored = cli.isSet("mirrored");
    settings.scale = *scale;
    settings.extraScaleX = *extraX;
    settings.extraScaleY = *extraY;
    return 0;
}

int readWindow(const QCommandLineParser& cli, Options& options)
{
    // Four digits at most, so toInt cannot overflow on a captured part: "640x480" gives 640 by
    // 480, while "10000x5" does not match.
    static const QRegularExpression sizePattern("^(\\d{1,4})x(\\d{1,4})$");
    const QRegularExpressionMatch size = sizePattern.match(cli.value("size").trimmed());
    if (!size.hasMatch())
        return usageError("bad --size '" + cli.value("size") + "': expected WxH");
    options.viewSize = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    // The assignment stores the value and the test asks whether there is one, not whether it is
    // nonzero, so "0" is accepted.
    if (cli.isSet("quit-after") && !(options.quitAfterMs = toInt(cli.value("quit-after"), 0)))
        return usageError("bad --quit-after '" + cli.value("quit-after") + "': expected milliseconds");
    options.logStdout = cli.isSet("log-stdout");
    options.screenshot = cli.value("screenshot");
    return 0;
}

// Without a package the sample plays its main animation, unless --play names others.
int readPackage(const QCommandLineParser& cli, Options& options)
{
    const QStringList positional = cli.positionalArguments();
    if (positional.size() > 1 || (positional.size() == 1 && cli.isSet("package")))
        return usageError("one package directory only");
    // value(0) on an empty list gives an empty string, so an empty packageDir means that no
    // package was named.
    options.packageDir = cli.isSet("package") ? cli.value("package") : positional.value(0);
    options.documents = splitList(cli.value("document"));
    if (cli.isSet("url"))
        options.url = cli.value("url");
    // Must come before the sample fallback, which would fill packageDir and let a download go to
    // the sample's folder. It also guarantees the document that openAndPlay takes with first().
    if (options.url && (options.packageDir.isEmpty() || options.documents.size() != 1))
        return usageError("--url needs --package DIR and one --document NAME");
    if (options.packageDir.isEmpty()) {
        options.packageDir = rezuvsample::directory();
        if (options.packageDir.isEmpty())
            return usageError("the built-in sample package cannot be found; give --package");
        // Reached only for the sample: a named package without --play is opened but nothing is
        // played.
        if (options.play.animations.isEmpty())
            options.play.animations << rezuvsample::mainAnimation();
    }
    return 0;
}

// Reads every option in the order its errors are reported.
int readOptions(const QCommandLineParser& cli, Options& options)
{
    if (const int status = readPlaySettings(cli, options.play))
        return status;
    if (const int status = readWindow(cli, options))
        return status;
    // Must run after readPlaySettings, which assigns the animation list and would overwrite the
    // sample's default animation added here.
    return readPackage(cli, options);
}

// Loads the package, from its URL when one is given, and plays once it is loaded.
void openAndPlay(PlayerWindow& window, const Options& options)
{
    const PlaySettings& play = options.play;
    if (options.url) {
        // The callback may run after this function has returned, so it holds its own copy of the
        // settings; capturing the reference by value copies the object. The window is held by
        // reference and must outlive the download.
        window.openUrl(*options.url, options.packageDir, options.documents.first(), [&window, play](bool ok) {
            if (ok && !play.animations.isEmpty())
                window.play(play);
        });
    } else if (window.openPackage(options.packageDir, options.documents) && !play.animations.isEmpty()) {
        // A package on disk reports its result at once, so no callback is needed here.
        window.play(play);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // showVersion prints this name and the version below, so both are set before the command line
    // is read.
    QApplication::setApplicationName(REZUV_PROGRAM_NAME);
    QApplication::setApplicationVersion(REZUV_PROGRAM_VERSION);

    QCommandLineParser cli;
    addOptions(cli);
    // parse rather than process, which would end the program itself with status 1 on an error
    // instead of kExitUsage. The price is that help and version have to be handled by hand below.
    if (!cli.parse(QCoreApplication::arguments()))
        return usageError(cli.errorText());
    // showHelp and showVersion end the process. Coming before readOptions, they still work beside
    // a bad value such as --loops x.
    if (cli.isSet("help"))
        cli.showHelp(0);
    if (cli.isSet("version"))
        cli.showVersion();
    Options options;
    if (const int status = readOptions(cli, options))
        return status;

    // Declared after the application object, so it is destroyed first; a widget must not outlive
    // it.
    PlayerWindow window;
    // Set before anything is opened, so that it already holds while the package loads.
    window.setLogToStdout(options.logStdout);
    window.setViewSize(options.viewSize);
    window.show();
    openAndPlay(window, options);

    if (options.quitAfterMs) {
        const QString screenshot = options.screenshot;
        // Started after openAndPlay has returned, so the time taken to open a package from disk is
        // not counted. It fires only once exec runs the event loop.
        QTimer::singleShot(*options.quitAfterMs, &app, [&window, screenshot] {
            // Without a file name there is nothing to save and that counts as success; a PNG that
            // cannot be written makes the exit status 1.
            const bool saved = screenshot.isEmpty() || window.grab().save(screenshot, "PNG");
            QCoreApplication::exit(window.hadFailure() || !saved ? 1 : 0);
        });
    }
    return app.exec();
}
