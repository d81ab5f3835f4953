#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

// The QML module as a plain launcher finds it: the plugin and qmldir under an import path,
// nothing registered by the program itself.
class RezuvEvarQmlPluginTest : public QObject
{
    Q_OBJECT

private slots:
    void importFromTheModuleFolder()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(REZUV_QML_DIR));
        QQmlComponent component(&engine);
        component.setData(QString(R"(
import QtQuick 2.15
import Marlu.RezuvEvar 1.0
RezuvEvar {
    packageDir: "%1"
    documents: ["star"]
    animations: ["star"]
}
)").arg(QStringLiteral(REZUV_SOURCE_DIR "/examples/sample")).toUtf8(), QUrl("file:///plugin.qml"));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        QCOMPARE(QString(item->metaObject()->className()), QString("marlu::RezuvEvarItem"));
        QCOMPARE(item->property("frameRate").toInt(), 12);
        QCOMPARE(item->property("errorString").toString(), QString());
        QCOMPARE(item->property("implicitWidth").toReal(), 0.0);
    }
};

QTEST_MAIN(RezuvEvarQmlPluginTest)
#include "tst_RezuvEvarQmlPlugin.moc"
