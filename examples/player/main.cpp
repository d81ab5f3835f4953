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

constexpr int kExitUsage = 2;

const char* const kDescription =
    "Plays the animations of a RezuvEvar package and logs its events.\n"
    "Without --package or --url it opens the built-in sample package and plays its main\n"
    "animation endlessly.\n"
    "\n"
    "Examples:\n"
    "  rezuv-player --package pkg --document hero --play idle,sparks --loops 2\n"
    "  rezuv-player --package pkg --document walker --play walker --mirrored --stop-frame 0\n"
    "  rezuv-player --url https://example.org/walker.zip --package cache/walker --document walker --play walker\n"
    "  rezuv-player --play star --loops 1 --log-stdout --quit-after 3000";

QStringList splitList(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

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

int usageError(const QString& reason)
{
    QTextStream(stderr) << "rezuv-player: " << reason << " (see --help)" << Qt::endl;
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("rezuv-player");

    QCommandLineParser cli;
    cli.setApplicationDescription(kDescription);
    cli.addHelpOption();
    const QCommandLineOption packageOpt({"p", "package"}, "Package directory (with --url: where it is installed).",
                                        "dir");
    const QCommandLineOption documentOpt({"d", "document"},
        "Documents to load, comma separated (default: every .flajson of the package; one with --url).", "names");
    const QCommandLineOption playOpt("play", "Animations to play together, comma separated.", "names");
    const QCommandLineOption loopsOpt("loops", "Loops to play; 0 plays endlessly (default: 0).", "n", "0");
    const QCommandLineOption startOpt("start", "First frame of the cycle (default: 0).", "n", "0");
    const QCommandLineOption endOpt("end", "End of the cycle, exclusive; -1: the last frame (default: -1).", "n",
                                    "-1");
    const QCommandLineOption stopOpt("stop-frame", "Frame to rest on after the last loop; -1: the end frame.", "n",
                                     "-1");
    const QCommandLineOption mirroredOpt("mirrored", "Draw every texture mirrored left to right.");
    const QCommandLineOption scaleOpt("scale", "Artwork scale (default: 1).", "s", "1");
    const QCommandLineOption extraOpt("extra-scale", "Extra scale of the first animation (default: 1).", "x[,y]",
                                      "1");
    const QCommandLineOption urlOpt("url", "Package archive to download when the package is not installed.", "url");
    const QCommandLineOption sizeOpt("size", "Minimum size of the view (default: 200x200).", "WxH", "200x200");
    const QCommandLineOption logOpt("log-stdout", "Also print every event log line on stdout.");
    const QCommandLineOption quitOpt("quit-after", "Quit after this many milliseconds; the exit status is 1 "
                                                   "when a load or play failed.", "ms");
    const QCommandLineOption screenshotOpt("screenshot", "With --quit-after: save the window as a PNG on quitting.",
                                           "file");
    cli.addOptions({packageOpt, documentOpt, playOpt, loopsOpt, startOpt, endOpt, stopOpt, mirroredOpt, scaleOpt,
                    extraOpt, urlOpt, sizeOpt, logOpt, quitOpt, screenshotOpt});
    cli.addPositionalArgument("package", "Package directory, instead of --package.", "[package]");

    if (!cli.parse(QCoreApplication::arguments()))
        return usageError(cli.errorText());
    if (cli.isSet("help"))
        cli.showHelp(0);

    PlaySettings settings;
    settings.animations = splitList(cli.value(playOpt));
    const std::optional<int> loops = toInt(cli.value(loopsOpt), 0);
    const std::optional<int> start = toInt(cli.value(startOpt), 0);
    const std::optional<int> end = toInt(cli.value(endOpt), -1);
    const std::optional<int> stop = toInt(cli.value(stopOpt), -1);
    const std::optional<double> scale = toPositive(cli.value(scaleOpt));
    if (!loops)
        return usageError("bad --loops '" + cli.value(loopsOpt) + "': expected 0 or more");
    if (!start)
        return usageError("bad --start '" + cli.value(startOpt) + "': expected a frame index");
    if (!end)
        return usageError("bad --end '" + cli.value(endOpt) + "': expected a frame index or -1");
    if (!stop)
        return usageError("bad --stop-frame '" + cli.value(stopOpt) + "': expected a frame index or -1");
    if (!scale)
        return usageError("bad --scale '" + cli.value(scaleOpt) + "': expected a number above 0");
    const QStringList extra = cli.value(extraOpt).split(',');
    const std::optional<double> extraX = extra.size() <= 2 ? toPositive(extra.value(0)) : std::nullopt;
    const std::optional<double> extraY = extra.size() == 2 ? toPositive(extra.value(1)) : extraX;
    if (!extraX || !extraY)
        return usageError("bad --extra-scale '" + cli.value(extraOpt) + "': expected x or x,y above 0");
    static const QRegularExpression sizePattern("^(\\d{1,4})x(\\d{1,4})$");
    const QRegularExpressionMatch size = sizePattern.match(cli.value(sizeOpt).trimmed());
    if (!size.hasMatch())
        return usageError("bad --size '" + cli.value(sizeOpt) + "': expected WxH");
    std::optional<int> quitAfter;
    if (cli.isSet(quitOpt) && !(quitAfter = toInt(cli.value(quitOpt), 0)))
        return usageError("bad --quit-after '" + cli.value(quitOpt) + "': expected milliseconds");
    settings.loops = *loops;
    settings.startFrame = *start;
    settings.endFrame = *end;
    settings.stopFrame = *stop;
    settings.mirrored = cli.isSet(mirroredOpt);
    settings.scale = *scale;
    settings.extraScaleX = *extraX;
    settings.extraScaleY = *extraY;

    const QStringList positional = cli.positionalArguments();
    if (positional.size() > 1 || (positional.size() == 1 && cli.isSet(packageOpt)))
        return usageError("one package directory only");
    QString packageDir = cli.isSet(packageOpt) ? cli.value(packageOpt) : positional.value(0);
    const QStringList documents = splitList(cli.value(documentOpt));
    const bool fromUrl = cli.isSet(urlOpt);
    if (fromUrl && (packageDir.isEmpty() || documents.size() != 1))
        return usageError("--url needs --package DIR and one --document NAME");
    if (packageDir.isEmpty()) {
        packageDir = rezuvsample::directory();
        if (packageDir.isEmpty())
            return usageError("the built-in sample package cannot be found; give --package");
        if (settings.animations.isEmpty())
            settings.animations << rezuvsample::mainAnimation();
    }

    PlayerWindow window;
    window.setLogToStdout(cli.isSet(logOpt));
    window.setViewSize(QSize(size.captured(1).toInt(), size.captured(2).toInt()));
    window.show();

    if (fromUrl) {
        window.openUrl(cli.value(urlOpt), packageDir, documents.first(), [&window, settings](bool ok) {
            if (ok && !settings.animations.isEmpty())
                window.play(settings);
        });
    } else if (window.openPackage(packageDir, documents) && !settings.animations.isEmpty()) {
        window.play(settings);
    }

    const QString screenshot = cli.value(screenshotOpt);
    if (quitAfter)
        QTimer::singleShot(*quitAfter, &app, [&window, screenshot] {
            const bool saved = screenshot.isEmpty() || window.grab().save(screenshot, "PNG");
            QCoreApplication::exit(window.hadFailure() || !saved ? 1 : 0);
        });
    return app.exec();
}
