// SPDX-License-Identifier: MIT
// The player's window in the test's own process: it fits a small screen with every control in
// sight, and its event log follows new lines unless the user has scrolled back.

#include "PlayerWindow.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An 800 x 600 screen less a title bar and a panel of 60 pixels together.
constexpr QSize kRoom(800, 540);

QAbstractButton* button(const QWidget& window, const QString& text)
{
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class tst_PlayerWindow : public QObject
{
    Q_OBJECT

private slots:
    void fitsSmallScreen_data();
    void fitsSmallScreen();
    void logFollowsNewLines();
};

void tst_PlayerWindow::fitsSmallScreen_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("button: Play") << "Play";
    QTest::newRow("button: Pause") << "Pause";
    QTest::newRow("button: Stop") << "Stop";
    QTest::newRow("button: Load checked documents") << "Load checked documents";
    QTest::newRow("slider: frame") << "frame slider";
    QTest::newRow("spin box: speed") << "speed";
}

// The control is shown whole at the window's first size: nothing clips it.
void tst_PlayerWindow::fitsSmallScreen()
{
    QFETCH(QString, control);
    PlayerWindow window;
    window.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&window), "the window was not shown");
    QVERIFY2(window.width() <= kRoom.width() && window.height() <= kRoom.height(),
             qPrintable(QString("%1 x %2").arg(window.width()).arg(window.height())));

    QWidget* widget = button(window, control);
    if (control == "frame slider")
        widget = window.findChild<QSlider*>();
    else if (control == "speed")
        for (QSpinBox* spin : window.findChildren<QSpinBox*>())
            if (spin->suffix() == " %")
                widget = spin;
    QVERIFY2(widget, qPrintable(control));
    QCOMPARE(widget->visibleRegion().boundingRect(), widget->rect());
}

void tst_PlayerWindow::logFollowsNewLines()
{
    PlayerWindow window;
    window.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&window), "the window was not shown");
    auto* log = window.findChild<QPlainTextEdit*>();
    QVERIFY(log);
    QScrollBar* bar = log->verticalScrollBar();
    QTemporaryDir empty; // each open logs one "load failed" line
    const auto addLines = [&](int count) {
        for (int i = 0; i < count; ++i)
            window.openPackage(empty.path());
    };

    addLines(100);
    QVERIFY2(bar->maximum() > 0, "the log does not scroll");
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(10); // the user reads back
    addLines(20);
    QCOMPARE(bar->value(), 10);

    bar->setValue(bar->maximum()); // and returns to the end
    addLines(20);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(log->toPlainText().endsWith("load failed: no .flajson documents in "
                                        + QDir::cleanPath(empty.path())));
}

QTEST_MAIN(tst_PlayerWindow)
#include "tst_PlayerWindow.moc"
