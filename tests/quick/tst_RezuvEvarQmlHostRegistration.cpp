// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarItem.h>

#include "QmlTestImports.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

// A C++ host that registers the item itself, as a host without the plugin does, on a system
// where the QML module is installed all the same (here the build tree's module folder is on the
// import path): the import must still work, whichever of the two the engine takes the type from.
// The rows share the process as a host's engines do, the plugin's first: on such a system every
// engine sees the installed module.
class RezuvEvarQmlHostRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    void importBesideThePlugin_data()
    {
        QTest::addColumn<bool>("pluginOnImportPath");
        QTest::newRow("host registration: the plugin installed too") << true;
        QTest::newRow("host registration: the plugin, a second engine") << true;
        QTest::newRow("host registration: no plugin") << false;
    }

    void importBesideThePlugin()
    {
        QFETCH(bool, pluginOnImportPath);
        marlu::registerRezuvEvarQmlType();
        marlu::registerRezuvEvarQmlType(); // a second call changes nothing
        QQmlEngine engine;
        QVERIFY(testsupport::isolateQmlImports(engine));
        if (pluginOnImportPath)
            engine.addImportPath(QStringLiteral(REZUV_QML_DIR));
        QQmlComponent component(&engine);
        component.setData("import Marlu.RezuvEvar 1.0\nRezuvEvar {}\n", QUrl("file:///host.qml"));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<marlu::RezuvEvarItem*>(item.get()));
    }
};

QTEST_MAIN(RezuvEvarQmlHostRegistrationTest)
#include "tst_RezuvEvarQmlHostRegistration.moc"
