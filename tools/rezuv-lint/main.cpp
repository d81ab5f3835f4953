// SPDX-License-Identifier: MIT
// rezuv-lint: reports what would go wrong when the documents of a package play.

#include "PackageLint.h"
#include "SamplePackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// Every return in main uses 0 or one of these two codes, so a script can tell a package with
// errors from a call that never got as far as checking.
constexpr int kExitFindings = 1; // an error was found (or a warning, with --strict)
constexpr int kExitUsage = 2;    // bad arguments

const char* const kDescription =
    "Checks a RezuvEvar package directory and reports, per document, what would go wrong\n"
    "when it plays: unreadable files and JSON errors, members of the wrong type, animations\n"
    "without frames, keyframes past their animation's frame count, overlapping keyframes,\n"
    "texture names that escape the texture folder, missing or undecodable textures, textures\n"
    "used but never listed, unused textures and animation names used twice.\n"
    "\n"
    "One line per finding:  FILE:LINE:COLUMN: error|warning: PLACE: WHAT; WHY\n"
    "then a summary line. The exit status is 0 when nothing is an error. The package is\n"
    "only read, never changed. Without a directory the built-in sample package is checked.";

} // namespace

// Handles help, version and schema requests first, then settles on one directory, runs PackageLint
// over it and prints the findings followed by a summary. Messages about bad arguments go to
// stderr, while findings and the summary go to stdout.
int main(int argc, char** argv)
{
    // Decoding images needs Qt Gui, but no platform plugin.
    QCoreApplication app(argc, argv);
    // The name and version must be set before showVersion() below, which prints them.
    QCoreApplication::setApplicationName(REZUV_PROGRAM_NAME);
    QCoreApplication::setApplicationVersion(REZUV_PROGRAM_VERSION);

    QCommandLineParser cli;
    cli.setApplicationDescription(kDescription);
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption documentOpt(
        {"d", "document"},
        "Check only these documents, comma separated (default: every .flajson of the package).", "names");
    const QCommandLineOption strictOpt("strict", "Exit with 1 for warnings too.");
    const QCommandLineOption schemaOpt(
        "schema", "Print the JSON Schema of .flajson documents (draft 2020-12) and exit; docs/format.md "
                  "of the source tree describes the format.");
    cli.addOptions({documentOpt, strictOpt, schemaOpt});
    cli.addPositionalArgument("package", "Package directory (default: the sample package).", "[package]");

    QTextStream out(stdout);
    QTextStream err(stderr);
    // parse() only reports failure, whereas process() would exit by itself with status 1, which
    // here means findings. The price is that help and version must be handled by hand below.
    if (!cli.parse(QCoreApplication::arguments())) {
        err << "rezuv-lint: " << cli.errorText() << " (see --help)" << Qt::endl;
        return kExitUsage;
    }
    // showHelp() and showVersion() end the process, so neither branch falls through.
    if (cli.isSet("help"))
        cli.showHelp(0);
    if (cli.isSet("version"))
        cli.showVersion();
    // Answered before the package argument is looked at, so the schema can be printed without any
    // package.
    if (cli.isSet(schemaOpt)) {
        // The bytes of the file, whatever the locale's encoding.
        QFile schema(":/rezuv-lint/flajson.schema.json");
        // A resource that cannot be opened and an empty one both give an empty array, which ends
        // in exit status 1, as does a short write.
        const QByteArray text = schema.open(QIODevice::ReadOnly) ? schema.readAll() : QByteArray();
        const auto size = std::size_t(text.size());
        return !text.isEmpty() && std::fwrite(text.constData(), 1, size, stdout) == size ? 0 : kExitFindings;
    }
    const QStringList positional = cli.positionalArguments();
    if (positional.size() > 1) {
        err << "rezuv-lint: one package directory only, got: " << positional.join(' ') << Qt::endl;
        return kExitUsage;
    }
    const QString dir = positional.isEmpty() ? rezuvsample::directory() : positional.first();
    if (dir.isEmpty()) {
        err << "rezuv-lint: the built-in sample package cannot be found; give a package directory"
            << Qt::endl;
        return kExitUsage;
    }
    if (!QFileInfo(dir).isDir()) {
        err << "rezuv-lint: no package directory at " << dir << Qt::endl;
        return kExitUsage;
    }

    // The cleaned path, for example "pkg" for "pkg/./", is also the form printed in the summary.
    PackageLint lint(QDir::cleanPath(dir));
    if (cli.isSet(documentOpt)) {
        QStringList names;
        // "a.flajson,, b.flajson" gives two names: the empty part is skipped and the space
        // trimmed.
        for (const QString& name : cli.value(documentOpt).split(',', Qt::SkipEmptyParts))
            names << name.trimmed();
        lint.setDocuments(names);
    }
    // Asked for after setDocuments(), so that the count in the summary reflects the restriction.
    const QStringList documents = lint.documents();
    const QVector<Finding> findings = lint.run();

    int errors = 0, warnings = 0;
    for (const Finding& f : findings) {
        out << f.toString() << '\n';
        (f.severity == Finding::Error ? errors : warnings)++;
    }
    // This line is not a Finding, so it is counted by hand; otherwise a package without documents
    // could exit with 0.
    if (documents.isEmpty()) {
        out << QDir::cleanPath(dir)
            << ": error: no .flajson document in the package; there is nothing to play\n";
        ++errors;
    }
    // One document with two errors and no warnings ends in "1 document, 2 errors, 0 warnings".
    out << QString("rezuv-lint: %1: %2 document%3, %4 error%5, %6 warning%7")
               .arg(QDir::cleanPath(dir))
               .arg(documents.size())
               .arg(documents.size() == 1 ? "" : "s")
               .arg(errors)
               .arg(errors == 1 ? "" : "s")
               .arg(warnings)
               .arg(warnings == 1 ? "" : "s")
        << Qt::endl;
    // The conditional covers the whole || expression: three warnings and no errors give 0, or 1
    // with --strict.
    return errors || (cli.isSet(strictOpt) && warnings) ? kExitFindings : 0;
}
