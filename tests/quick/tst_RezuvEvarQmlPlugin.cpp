// SPDX-License-Identifier: MIT
#include "ProgramRun.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kInstallMs = 120000; // copying the library, headers, programs and sample

const QString kModuleFolder = QStringLiteral("Marlu/RezuvEvar");

// The item as a host's QML file writes it; %1: the module's version, %2: the package folder.
constexpr const char* kItemQml = R"(
import QtQuick 2.15
import Marlu.RezuvEvar %1
RezuvEvar {
    packageDir: "%2"
    documents: ["star"]
    animations: ["star"]
}
)";

} // namespace

// The QML module as a plain launcher finds it: the plugin, qmldir and plugin.qmltypes under an
// import path, the build tree's or that of an installed prefix, nothing registered by the
// program itself.
class RezuvEvarQmlPluginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void moduleFiles_data() { importPaths(); }
    void moduleFiles();
    void importFromTheModuleFolder();
    void exampleLintsCleanOnTheInstalledModule();

private:
    void importPaths();

    QTemporaryDir scratch;
    QString installedQmlDir;
};

void RezuvEvarQmlPluginTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    const QString prefix = scratch.filePath("prefix");
    const testsupport::ProgramRun install = testsupport::runProgram(
        REZUV_CMAKE_COMMAND, {"--install", REZUV_BUILD_DIR, "--prefix", prefix}, kInstallMs);
    QVERIFY2(install.succeeded(), qPrintable("cmake --install failed:\n" + install.err));
    installedQmlDir = prefix + "/" + REZUV_INSTALL_QMLDIR;
}

void RezuvEvarQmlPluginTest::importPaths()
{
    QTest::addColumn<QString>("importPath");
    QTest::newRow("module: the build tree") << QStringLiteral(REZUV_QML_DIR);
    QTest::newRow("module: installed") << installedQmlDir;
}

void RezuvEvarQmlPluginTest::moduleFiles()
{
    QFETCH(QString, importPath);
    const QDir module(importPath + "/" + kModuleFolder);
    QVERIFY2(module.exists("librezuvevarquickplugin.so"), qPrintable(module.path()));

    QFile qmldir(module.filePath("qmldir"));
    QVERIFY(qmldir.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(qmldir.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.contains("module Marlu.RezuvEvar"));
    QVERIFY(lines.contains("plugin rezuvevarquickplugin"));
    if (!lines.contains("typeinfo plugin.qmltypes"))
        QSKIP("built without Qt's type registrar: the module has no plugin.qmltypes");

    // What the tools are told must be what the plugin registers: the item since the first release
    // of the module's major version.
    QFile types(module.filePath("plugin.qmltypes"));
    QVERIFY(types.open(QIODevice::ReadOnly));
    const QString description = QString::fromUtf8(types.readAll());
    QVERIFY(description.contains(R"(name: "marlu::RezuvEvarItem")"));
    QVERIFY(description.contains(R"(prototype: "QQuickPaintedItem")"));
    QVERIFY(description.contains(R"("Marlu.RezuvEvar/RezuvEvar )" REZUV_QML_TYPE_VERSION R"(")"));
    QVERIFY(description.contains(R"(name: "markReached")"));
}

// One module folder per process, as the engine takes a module from the first folder it loaded it
// from: the build tree's, or with REZUV_QML_MODULE=installed, the installed one.
void RezuvEvarQmlPluginTest::importFromTheModuleFolder()
{
    const bool installed = qEnvironmentVariable("REZUV_QML_MODULE") == QLatin1String("installed");
    QQmlEngine engine;
    engine.addImportPath(installed ? installedQmlDir : QStringLiteral(REZUV_QML_DIR));
    const QString source = QString(kItemQml).arg(QStringLiteral(REZUV_QML_VERSION),
                                                 QStringLiteral(REZUV_SOURCE_DIR "/examples/sample"));
    QQmlComponent component(&engine);
    component.setData(source.toUtf8(), QUrl("file:///plugin.qml"));
    std::unique_ptr<QObject> item(component.create());
    QVERIFY2(item, qPrintable(component.errorString()));
    QCOMPARE(QString(item->metaObject()->className()), QString("marlu::RezuvEvarItem"));
    QCOMPARE(item->property("frameRate").toInt(), 12);
    QCOMPARE(item->property("errorString").toString(), QString());
    // The star animation's bounding box: its ring, 160 units across.
    QCOMPARE(item->property("implicitWidth").toReal(), 160.0);
}

// Qt 6's qmllint checks the types too, from plugin.qmltypes (Qt 5's checks the syntax alone); the
// build tree's module is linted so by the example's own test.
void RezuvEvarQmlPluginTest::exampleLintsCleanOnTheInstalledModule()
{
    const QString qmllint = QStringLiteral(REZUV_QMLLINT);
    if (qmllint.isEmpty())
        QSKIP("no qmllint that checks types for this Qt");
    const QString example = QStringLiteral(REZUV_SOURCE_DIR "/examples/qml/main.qml");
    const testsupport::ProgramRun lint = testsupport::runProgram(qmllint, {"-I", installedQmlDir, example});
    QVERIFY2(lint.succeeded(), qPrintable(lint.out + lint.err));
    QCOMPARE(lint.errLines(), QStringList());
}

QTEST_MAIN(RezuvEvarQmlPluginTest)
#include "tst_RezuvEvarQmlPlugin.moc"
