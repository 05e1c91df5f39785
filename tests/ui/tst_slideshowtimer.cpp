/*
 * Checks the slideshow timer through its two callbacks, counting ticks and start notifications
 * while the interval and the enabled state change. Most tests build a fresh Counted, set the
 * interval, then switch the timer on and compare the counters. Ticks need a running event loop, so
 * the tests that expect them, or expect none, wait in one.
 */
#include "ui/slideshowtimer.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

using bildreigen::SlideshowTimer;

class TestSlideshowTimer : public QObject {
    Q_OBJECT

    struct Counted {
        SlideshowTimer timer;
        int ticks = 0;
        int starts = 0;
        // The handlers capture this, so a Counted must stay where it was built; a copy's timer
        // would count into the original.
        Counted() {
            timer.setOnTimer([this] { ++ticks; });
            timer.setOnStartTimer([this] { ++starts; });
        }
    };

private slots:
    // Rule 1: it repeats, also while a nested (modal) event loop runs.
    void repeatsThroughNestedLoops() {
        Counted c;
        c.timer.setInterval(15);
        c.timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(c.ticks >= 3, 2000);
        const int before = c.ticks;
        QEventLoop modalLoop;
        QTimer::singleShot(200, &modalLoop, &QEventLoop::quit);
        modalLoop.exec();
        // At 15 ms, 200 ms has room for about 13 ticks; asking for only 3 tolerates a slow
        // machine.
        QVERIFY2(c.ticks >= before + 3, qPrintable(QString::number(c.ticks - before)));
    }

    // Rule 2: assigning the current value neither starts nor restarts anything.
    void sameValueDoesNothing() {
        Counted c;
        c.timer.setInterval(5000);
        c.timer.setEnabled(true);
        QCOMPARE(c.starts, 1);
        c.timer.setEnabled(true);
        c.timer.setInterval(5000);
        QCOMPARE(c.starts, 1);
        c.timer.setEnabled(false);
        c.timer.setEnabled(false);
        QCOMPARE(c.starts, 1);
    }

    // Rule 3: the start notification runs inside the assignment, before it returns.
    void startRunsAtOnce_data() {
        QTest::addColumn<bool>("enabledFirst");
        QTest::addColumn<unsigned>("interval");
        QTest::addColumn<bool>("started");
        QTest::newRow("switched on") << false << 2000u << true;
        QTest::newRow("interval changed while on") << true << 5000u << true;
        QTest::newRow("interval 0") << false << 0u << false;
    }
    void startRunsAtOnce() {
        QFETCH(bool, enabledFirst);
        QFETCH(unsigned, interval);
        QFETCH(bool, started);
        Counted c;
        c.timer.setInterval(2000);
        if (enabledFirst) {
            c.timer.setEnabled(true);
            // Switching on has already counted one start; clearing it leaves only the one caused
            // by the interval change.
            c.starts = 0;
            c.timer.setInterval(interval);
        } else {
            c.timer.setInterval(interval);
            QCOMPARE(c.starts, 0); // off: no start
            c.timer.setEnabled(true);
        }
        QCOMPARE(c.starts, started ? 1 : 0);
        QCOMPARE(c.timer.isRunning(), started);
        // No event loop has run since the start, so a tick here could only come from the
        // assignment itself.
        QCOMPARE(c.ticks, 0);
    }

    void noStartWithoutTickHandler() {
        SlideshowTimer timer;
        int starts = 0;
        timer.setOnStartTimer([&] { ++starts; });
        timer.setEnabled(true);
        QCOMPARE(starts, 0);
        QVERIFY(!timer.isRunning());
    }

    void switchingOffStopsTicksAtOnce() {
        Counted c;
        c.timer.setInterval(10);
        c.timer.setEnabled(true);
        QTRY_VERIFY(c.ticks >= 1);
        c.timer.setEnabled(false);
        const int ticks = c.ticks;
        QTest::qWait(80);
        QCOMPARE(c.ticks, ticks);
        // Calling the delivery directly checks that a tick arriving after the switch-off does not
        // reach the handler.
        c.timer.deliverTick();
        QCOMPARE(c.ticks, ticks);
    }

    // Rule 4: once the application quits, nothing ticks, even from events processed afterwards.
    void noTickOnceQuitting() {
        Counted c;
        c.timer.setInterval(10);
        c.timer.setEnabled(true);
        // Stays -1 if the quitting callback never runs, which then fails the check for at least
        // one tick.
        int ticksAtQuit = -1;
        QTimer::singleShot(50, [&] {
            ticksAtQuit = c.ticks;
            QCoreApplication::quit();
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(ticksAtQuit >= 1);
        // The timer was never switched off, so only the quit can keep it silent while events are
        // processed here.
        QTest::qWait(80);
        c.timer.deliverTick();
        QCOMPARE(c.ticks, ticksAtQuit);
        QVERIFY(!c.timer.isRunning());
    }
};

QTEST_MAIN(TestSlideshowTimer)
#include "tst_slideshowtimer.moc"
