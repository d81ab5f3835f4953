// SPDX-License-Identifier: MIT
// Includes only what a host would, so that the version is seen to come with the widget's and
// the item's headers.
#include <marlu/RezuvEvar.h>

#ifndef REZUVEVAR_VERSION
#error "RezuvEvar.h does not bring the version macros"
#endif

#include <QtTest>

class RezuvEvarVersionTest : public QObject
{
    Q_OBJECT
private slots:
    // The macros agree with the project's version and with each other.
    void headerVersion()
    {
        QCOMPARE(QString::fromLatin1(REZUVEVAR_VERSION_STR), QString::fromLatin1(REZUV_PROJECT_VERSION));
        const QString parts = QStringLiteral("%1.%2.%3")
                                  .arg(REZUVEVAR_VERSION_MAJOR)
                                  .arg(REZUVEVAR_VERSION_MINOR)
                                  .arg(REZUVEVAR_VERSION_PATCH);
        QCOMPARE(parts, QString::fromLatin1(REZUVEVAR_VERSION_STR));
        QCOMPARE(REZUVEVAR_VERSION,
                 (REZUVEVAR_VERSION_MAJOR << 16) | (REZUVEVAR_VERSION_MINOR << 8) | REZUVEVAR_VERSION_PATCH);
    }

    void versionCheck_data()
    {
        QTest::addColumn<int>("checked");
        QTest::addColumn<int>("expected");
        QTest::newRow("form: 1.2.3") << REZUVEVAR_VERSION_CHECK(1, 2, 3) << 0x010203;
        QTest::newRow("form: 0.0.0") << REZUVEVAR_VERSION_CHECK(0, 0, 0) << 0;
        QTest::newRow("form: 255.255.255") << REZUVEVAR_VERSION_CHECK(255, 255, 255) << 0xffffff;
        QTest::newRow("form: the headers' own")
            << REZUVEVAR_VERSION_CHECK(REZUVEVAR_VERSION_MAJOR, REZUVEVAR_VERSION_MINOR,
                                       REZUVEVAR_VERSION_PATCH)
            << REZUVEVAR_VERSION;
    }

    // REZUVEVAR_VERSION_CHECK makes numbers of REZUVEVAR_VERSION's form.
    void versionCheck()
    {
        QFETCH(int, checked);
        QFETCH(int, expected);
        QCOMPARE(checked, expected);
    }

    void versionOrder_data()
    {
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("higher");
        QTest::newRow("order: patch") << REZUVEVAR_VERSION_CHECK(1, 0, 0) << REZUVEVAR_VERSION_CHECK(1, 0, 1);
        QTest::newRow("order: minor over patch")
            << REZUVEVAR_VERSION_CHECK(1, 0, 255) << REZUVEVAR_VERSION_CHECK(1, 1, 0);
        QTest::newRow("order: major over minor")
            << REZUVEVAR_VERSION_CHECK(1, 255, 255) << REZUVEVAR_VERSION_CHECK(2, 0, 0);
        QTest::newRow("order: the headers' next patch")
            << REZUVEVAR_VERSION
            << REZUVEVAR_VERSION_CHECK(REZUVEVAR_VERSION_MAJOR, REZUVEVAR_VERSION_MINOR,
                                       REZUVEVAR_VERSION_PATCH + 1);
    }

    // A host compares versions as numbers, as it does QT_VERSION.
    void versionOrder()
    {
        QFETCH(int, lower);
        QFETCH(int, higher);
        QVERIFY(lower < higher);
    }

    // The library this test runs with (the shared library, not the internals) answers with the
    // version it was built with, the one of these headers.
    void runtimeVersion()
    {
        const char* running = marlu::rezuvEvarVersion();
        QVERIFY(running);
        QCOMPARE(QString::fromLatin1(running), QString::fromLatin1(REZUVEVAR_VERSION_STR));
    }
};

QTEST_GUILESS_MAIN(RezuvEvarVersionTest)
#include "tst_RezuvEvarVersion.moc"
