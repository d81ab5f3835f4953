// SPDX-License-Identifier: MIT
// The one way out for events, alone: the records of marks, the sink's lifetime, and a handler
// that destroys the owner.
#include "player/EventDelivery.h"

#include <QtTest>

#include <memory>

using namespace marlu;

namespace {

// Items of one frame, first layer first, with the marks given ("" for none).
struct Frame
{
    explicit Frame(const QStringList& marks)
    {
        for (int i = 0; i < marks.size(); ++i) {
            std::unique_ptr<FrameItem> item(new FrameItem);
            item->texName = "t" + std::to_string(i) + ".png";
            item->x = float(i);
            item->mark = marks[i].toStdString();
            list.push_back(item.get());
            owned.push_back(std::move(item));
        }
    }
    FrameItemList list;
    std::vector<std::unique_ptr<FrameItem>> owned;
};

} // namespace

class EventDeliveryTest : public QObject
{
    Q_OBJECT

private slots:
    // The marked items from the last to the first, each with a copy of its item without its
    // texture name.
    void raiseMarks_data()
    {
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<QStringList>("expected"); // "<frame>:<mark> x=<item x>"
        QTest::newRow("order: the last item first")
            << QStringList{"m0", "m1", "m2"} << QStringList{"7:m2 x=2", "7:m1 x=1", "7:m0 x=0"};
        QTest::newRow("marks: only the items that carry one")
            << QStringList{"", "m1", ""} << QStringList{"7:m1 x=1"};
        QTest::newRow("marks: none") << QStringList{"", ""} << QStringList();
    }

    void raiseMarks()
    {
        QFETCH(QStringList, marks);
        QFETCH(QStringList, expected);
        const Frame frame(marks);
        EventDelivery delivery;
        QStringList seen;
        delivery.setSink([&](RezuvEvarEvent e, RezuvEvarEventData* d) {
            QCOMPARE(e, FlashEventMark);
            QVERIFY(d && d->item);
            QVERIFY(d->item->texName.empty());
            QCOMPARE(d->item->mark, d->mark);
            seen << QString("%1:%2 x=%3")
                        .arg(d->frameIndex)
                        .arg(QString::fromStdString(d->mark))
                        .arg(d->item->x);
        });
        QVERIFY(delivery.raiseMarks(7, frame.list));
        QCOMPARE(seen, expected);
        QCOMPARE(frame.list.front()->texName, std::string("t0.png")); // the items are left as they were
    }

    void noSinkDropsEvents()
    {
        EventDelivery delivery;
        QVERIFY(!delivery.hasSink());
        QVERIFY(delivery.raise(FlashEventLoop));
        QVERIFY(delivery.raiseMarks(0, Frame({"m"}).list));
        delivery.setSink([](RezuvEvarEvent, RezuvEvarEventData*) {});
        QVERIFY(delivery.hasSink());
        delivery.setSink(EventCallback());
        QVERIFY(!delivery.hasSink());
    }

    // A handler replaces the sink: it runs to its end with its own state, the next events go
    // to the new sink; a callable keeps its state from one event to the next.
    void sinkReplacedFromAHandler()
    {
        EventDelivery delivery;
        QStringList seen;
        delivery.setSink([&, calls = 0](RezuvEvarEvent, RezuvEvarEventData* d) mutable {
            ++calls;
            if (calls == 2)
                delivery.setSink([&](RezuvEvarEvent, RezuvEvarEventData* e) {
                    seen << "second " + QString::fromStdString(e->mark);
                });
            seen << QString("first %1 ").arg(calls) + QString::fromStdString(d->mark);
        });
        QVERIFY(delivery.raiseMarks(0, Frame({"c", "b", "a"}).list));
        QCOMPARE(seen, (QStringList{"first 1 a", "first 2 b", "second c"}));
    }

    // A handler that destroys the owner ends the delivery: false, and no later mark is raised.
    void ownerDestroyedFromAHandler_data()
    {
        QTest::addColumn<int>("at"); // the delivery, from 1, whose handler destroys the owner
        QTest::newRow("first mark") << 1;
        QTest::newRow("last mark") << 3;
    }

    void ownerDestroyedFromAHandler()
    {
        QFETCH(int, at);
        auto* delivery = new EventDelivery;
        int calls = 0;
        delivery->setSink([&](RezuvEvarEvent, RezuvEvarEventData*) {
            if (++calls == at) {
                delete delivery;
                delivery = nullptr;
            }
        });
        QVERIFY(!delivery->raiseMarks(0, Frame({"c", "b", "a"}).list));
        QCOMPARE(calls, at);
        QVERIFY(!delivery);
    }
};

QTEST_MAIN(EventDeliveryTest)
#include "tst_EventDelivery.moc"
