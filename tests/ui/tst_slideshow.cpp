/*
 * Runs the slideshow, the decoding ahead and the random draw through the main window and compares
 * the selected entry with the picture in the box. The shared folders are written once; a test that
 * alters files or needs an unusual set makes its own. Ticks are delivered by hand where a test
 * counts steps; where they have to arrive behind an open message or box, the interval is shortened
 * and the event loop delivers them. Selection and picture are checked separately, because an
 * unreadable file moves the first and leaves the second.
 */
#include "core/pictureloader.h"
#include "platform/filesystem.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"
#include "support/modal.h"
#include "ui/dialogs.h"
#include "ui/trackbar.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <set>

using namespace bildreigen;
using testing::Window;

namespace {
const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");
// Each fixture picture has its own size, so the size on screen tells which file is shown.
QSize sizeOf(int entry) {
    // Entry 0 is 40x30 and entry 4 is 200x150. Index and size agree as long as the names sort in
    // number order, as 0.jpg to 9.jpg do.
    return QSize(40 * (entry + 1), 30 * (entry + 1));
}
} // namespace

class TestSlideshow : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_three;  // 0.jpg 1.jpg 2.jpg
    QString m_five;   // 0.jpg … 4.jpg
    QString m_broken; // 0.jpg, 1.jpg (text), 2.jpg
    QString m_one;    // 0.jpg
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    // Writes count files and returns their folder. The default -1 equals no index, so the folder
    // then holds readable pictures only; a broken entry keeps its .jpg name, so it is listed and
    // fails when it is decoded.
    QString makeFolder(const QString& name, int count, int brokenEntry = -1) {
        const QString path = m_root.filePath(name);
        QDir().mkpath(path);
        for (int i = 0; i < count; ++i) {
            const QString file = path + QStringLiteral("/%1.jpg").arg(i);
            if (i == brokenEntry)
                testing::writeBytes(file, "kein Bild");
            else
                testing::writeJpeg(file, sizeOf(i));
        }
        return path;
    }

    static TrackBar* slider(const Window& w) { return w.control<TrackBar>("SchieberSekunden"); }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_three = makeFolder(QStringLiteral("drei"), 3);
        m_five = makeFolder(QStringLiteral("fuenf"), 5);
        m_broken = makeFolder(QStringLiteral("kaputt"), 3, 1);
        m_one = makeFolder(QStringLiteral("eins"), 1);
    }
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    // --- Slideshow -------------------------------------------------------------------------------

    void startStepsAtOnceThenPerTick() {
        Window w;
        w.chooseFolder(m_three);
        QCOMPARE(w.shown(), sizeOf(0));
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.shown(), sizeOf(1));
        QVERIFY(w.timer().isRunning());
        // Milliseconds, against seconds on the slider and its label: 2000 goes with 2.
        QCOMPARE(w.timer().interval(), 2000u);
        for (const char* shown : {"SchieberSekunden", "ZeitSekunden", "AnzeigeSekunden"})
            QVERIFY2(w.visible(shown), shown);
        QCOMPARE(w.caption("AnzeigeSekunden"), QStringLiteral("2"));
        QCOMPARE(slider(w)->value(), 2);
        QCOMPARE(slider(w)->minimum(), 2);
        QCOMPARE(slider(w)->maximum(), 10);
        QCOMPARE(slider(w)->selStart(), 1);
        QCOMPARE(slider(w)->selEnd(), 10);

        w.timer().deliverTick();
        QCOMPARE(w.list()->itemIndex(), 2);
        QCOMPARE(w.shown(), sizeOf(2));
        // A new generation would give away a reload of the same file, which leaves both index and
        // size unchanged.
        const auto generation = w.box()->picture().generation();
        w.timer().deliverTick(); // at the last entry: nothing more happens
        QCOMPARE(w.list()->itemIndex(), 2);
        QCOMPARE(w.box()->picture().generation(), generation);
        QVERIFY(w.timer().isRunning());
        QVERIFY(w.dialogs.calls.size() == 1); // only the folder chooser
    }

    // The first click goes from entry 0 to 1. A second click that stepped again would end on 2,
    // which is why the folder needs three pictures.
    void secondStartGivesNoExtraStep() {
        Window w;
        w.chooseFolder(m_three);
        w.click("StartBildreigen");
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
    }

    // Where the step starts from: the selection, whatever set it.
    void startFrom_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("expected");
        // The target is the selected index plus one: -1 gives 0 and 1 gives 2. Index 2 is the last
        // of three entries, so there it stays.
        QTest::newRow("last entry: no step") << 2 << 2;
        QTest::newRow("nothing selected: first entry") << -1 << 0;
        QTest::newRow("middle entry") << 1 << 2;
    }
    void startFrom() {
        QFETCH(int, selected);
        QFETCH(int, expected);
        Window w;
        w.chooseFolder(m_three);
        w.session.setCurrent(selected);
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), expected);
        QVERIFY(w.timer().isRunning());
        if (expected != selected)
            QCOMPARE(w.shown(), sizeOf(expected));
    }

    void startWithEmptyList() {
        Window w;
        // Calls the handler directly, so the test does not depend on the button being clickable
        // while no folder has been chosen.
        w.form.StartBildreigenClick();
        QVERIFY(w.timer().isRunning());
        w.timer().deliverTick();
        QCOMPARE(w.list()->count(), 0);
        QVERIFY(w.box()->picture().isEmpty());
        QVERIFY(w.dialogs.calls.empty());
    }

    // Releasing any mouse button on the slider sets the interval and restarts with a step.
    void sliderRelease_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("seconds");
        QTest::newRow("left at 5") << Qt::LeftButton << 5;
        QTest::newRow("right at 5") << Qt::RightButton << 5;
        QTest::newRow("left, not moved") << Qt::LeftButton << 2;
        QTest::newRow("middle at 10") << Qt::MiddleButton << 10;
    }
    // The start has already moved to entry 1, so the step made by the release ends on 2. The row
    // that leaves the slider at 2 expects the same step: the release counts, not a change of
    // value.
    void sliderRelease() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, seconds);
        Window w;
        w.chooseFolder(m_five);
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
        slider(w)->setValue(seconds);
        QTest::mouseRelease(slider(w), button, {}, QPoint(2, 2));
        QCOMPARE(w.timer().interval(), unsigned(seconds) * 1000u);
        QCOMPARE(w.caption("AnzeigeSekunden"), QString::number(seconds));
        QCOMPARE(w.list()->itemIndex(), 2);
        QVERIFY(w.timer().isRunning());
    }

    // Three presses take the slider from 2 to 5, yet interval and label stay at two seconds,
    // because the mouse release is what applies the value.
    void keyboardMovesChangeNothing() {
        Window w;
        w.chooseFolder(m_five);
        w.click("StartBildreigen");
        slider(w)->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(slider(w), Qt::Key_Right);
        QCOMPARE(slider(w)->value(), 5);
        QCOMPARE(w.timer().interval(), 2000u);
        QCOMPARE(w.caption("AnzeigeSekunden"), QStringLiteral("2"));
        QCOMPARE(w.list()->itemIndex(), 1);
    }

    // The release also switches on a slideshow that was off.
    void sliderReleaseAlwaysLeavesItOn() {
        Window w;
        w.chooseFolder(m_five);
        w.form.SchieberSekundenMouseUp();
        QVERIFY(w.timer().isRunning());
        QCOMPARE(w.list()->itemIndex(), 1);
    }

    void stopHidesControlsAndKeepsPicture() {
        Window w;
        w.chooseFolder(m_three);
        w.click("StartBildreigen");
        w.click("StopBildreigen");
        QVERIFY(!w.timer().isRunning());
        QVERIFY(!w.timer().enabled());
        for (const char* hidden : {"SchieberSekunden", "ZeitSekunden", "AnzeigeSekunden"})
            QVERIFY2(!w.visible(hidden), hidden);
        QVERIFY(w.visible("StartBildreigen") && w.visible("StopBildreigen"));
        QCOMPARE(w.shown(), sizeOf(1));
        QCOMPARE(w.list()->itemIndex(), 1);
    }

    void stepUsesTheZoomedWidth() {
        Window w;
        w.chooseFolder(m_three);
        // Takes the width from 800 to 600, ten for each unit; the height stays 600, so the box
        // becomes square.
        w.wheel(-20);
        QCOMPARE(w.box()->width(), 600);
        w.box()->resize(800, 600); // a later scan would do this; the step must go back to 600
        w.click("StartBildreigen");
        QCOMPARE(w.box()->size(), QSize(600, 600));
        QCOMPARE(w.form.displayWidth(), 600);
    }

    // The failed step moves the selection to 1 but leaves the picture of entry 0. The next tick
    // starts from the selection, so it reaches 2 instead of trying the broken file again.
    void failedStepGoesOnAtTheNextTick() {
        Window w;
        w.chooseFolder(m_broken);
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.dialogs.texts("message"), QStringList{kWrongFormat});
        QCOMPARE(w.shown(), sizeOf(0));
        w.timer().deliverTick();
        QCOMPARE(w.list()->itemIndex(), 2);
        QCOMPARE(w.shown(), sizeOf(2));
    }

    // A tick that lands on an unreadable file opens its message, and the ticks behind it go on:
    // the next unreadable entry gets a message of its own, the next picture is shown.
    void ticksGoOnBehindTheirOwnMessage() {
        const QString folder = m_root.filePath(QStringLiteral("zwei-kaputt"));
        QDir().mkpath(folder);
        for (int i = 0; i < 5; ++i) {
            const QString file = folder + QStringLiteral("/%1.jpg").arg(i);
            if (i == 2 || i == 3)
                testing::writeBytes(file, "kein Bild");
            else
                testing::writeJpeg(file, sizeOf(i));
        }
        Window w;
        w.chooseFolder(folder);
        // Relies on the start keeping this interval. After the message opens, two more ticks are
        // needed, from 2 to 4, and at the usual 2000 ms they would not fit into the wait of 3000.
        w.timer().setInterval(20);
        // Stays -1 until the wait inside the message succeeds. A failing QTRY macro returns from
        // the lambda only, so the check after the click is what ends the test.
        int reachedInsideTheMessage = -1;
        w.dialogs.whileOpen([&] { // inside the message of the tick onto 2.jpg
            QTRY_VERIFY_WITH_TIMEOUT(w.list()->itemIndex() >= 4, 3000);
            reachedInsideTheMessage = w.list()->itemIndex();
        });
        w.click("StartBildreigen"); // steps onto 1.jpg at once; the ticks do the rest
        QTRY_VERIFY(reachedInsideTheMessage >= 0);
        w.click("StopBildreigen");
        QCOMPARE(reachedInsideTheMessage, 4);
        QCOMPARE(w.dialogs.texts("message"), (QStringList{kWrongFormat, kWrongFormat}));
        QCOMPARE(w.shown(), sizeOf(4));
    }

    // Real ticks reach the window while a real modal box is open in front of it.
    void ticksArriveWhileAModalBoxIsOpen() {
        QVERIFY(fs::setCurrentDirectory(m_five)); // the window starts here
        testing::BasicWindow<QtDialogs> w;
        // This window has the real dialogs, so the folder is scanned and its result shown by
        // direct calls instead of through the folder chooser.
        w.form.ShowScanResult(w.form.ScanPictures(QStringLiteral("*.jpg")));
        w.timer().setInterval(30);
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);

        bool steppedBehindBox = false;
        // Has to be set up before the click on ProgrammEnde, which returns only once the box has
        // closed. The poll therefore runs in the box's own event loop and also closes it.
        testing::whenModalOpens([&](QWidget* modal) {
            // The box owns the timer and is the context of its connection, so the poll ends with
            // the box.
            auto* poll = new QTimer(modal);
            poll->start(10);
            QObject::connect(poll, &QTimer::timeout, modal, [&w, &steppedBehindBox, modal, poll] {
                // Entry 3 is two ticks past entry 1, where the start left the selection.
                if (w.list()->itemIndex() < 3)
                    return;
                steppedBehindBox = true;
                poll->stop();
                QTest::keyClick(modal, Qt::Key_Escape);
            });
        });
        w.click("ProgrammEnde"); // the real confirmation box; Escape answers No
        QVERIFY(steppedBehindBox);
        QVERIFY(w.list()->itemIndex() >= 3);
    }

    // --- Prefetch --------------------------------------------------------------------------------

    // A picture decoded ahead is not used once its file has changed: the step shows the new file.
    void changedFileIsLoadedAgain() {
        const QString folder = makeFolder(QStringLiteral("wechsel"), 3);
        Window w;
        w.chooseFolder(folder);
        // Lets the old 1.jpg, 80x60, be decoded first. Without the wait the loader might read the
        // file after the change, and the test would pass without a stale picture to refuse.
        w.form.pictureLoader().waitForIdle();
        testing::writeJpeg(folder + QStringLiteral("/1.jpg"), QSize(333, 222));
        w.click("StartBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.shown(), QSize(333, 222));
    }

    // A failure found ahead is reported when the step happens, not before.
    void failureFoundAheadIsReportedAtTheStep() {
        Window w;
        w.chooseFolder(m_broken); // shows 0.jpg; 1.jpg is broken and decoded ahead
        // Once the loader is idle, 1.jpg has been tried; the empty message list then shows that
        // the failure was kept back.
        w.form.pictureLoader().waitForIdle();
        QVERIFY(w.dialogs.texts("message").isEmpty());
        w.click("StartBildreigen");
        QCOMPARE(w.dialogs.texts("message"), QStringList{kWrongFormat});
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.shown(), sizeOf(0));
    }

    // Over a long slideshow, only the pictures around the selection are kept.
    void onlyNeighboursAreKept() {
        const QString folder = makeFolder(QStringLiteral("lang"), 12);
        Window w;
        w.chooseFolder(folder);
        w.click("StartBildreigen");
        for (int step = 2; step < 12; ++step) {
            w.timer().deliverTick();
            QCOMPARE(w.list()->itemIndex(), step);
            // Compares file names instead of sizes: with twelve files 10.jpg may sort before
            // 2.jpg, so index and number need not agree.
            QVERIFY(w.box()->picture().sourcePath().endsWith(QLatin1Char('/') + w.list()->entry(step)));
            QVERIFY(w.form.pictureLoader().pending() <= 3);
            // The box's renderings: the entry shown and its neighbours, nothing further away.
            const QStringList paths = w.form.picturePaths();
            // At step 5, for example, entry 5 must be held at this box size, 4 and 6 may be, and 3
            // must be gone again.
            const QSize box = w.box()->deviceBox();
            QVERIFY(w.form.pictureLoader().holds(paths.at(step), box));
            for (int other = 0; other < paths.size(); ++other)
                if (qAbs(other - step) > 1)
                    QVERIFY2(!w.form.pictureLoader().holds(paths.at(other), box), qPrintable(paths.at(other)));
        }
        w.form.pictureLoader().waitForIdle();
    }

    // --- Random picture --------------------------------------------------------------------------

    void randomNeedsTwoEntries_data() {
        QTest::addColumn<bool>("oneEntry");
        QTest::newRow("empty list") << false;
        QTest::newRow("one entry") << true;
    }
    void randomNeedsTwoEntries() {
        QFETCH(bool, oneEntry);
        Window w;
        if (oneEntry)
            w.chooseFolder(m_one);
        // With fewer than two entries a draw does nothing: the unchanged generation rules out a
        // silent reload of the single picture.
        const auto generation = w.box()->picture().generation();
        const int selected = w.list()->itemIndex();
        for (int i = 0; i < 20; ++i)
            w.click("Zufall");
        QCOMPARE(w.list()->itemIndex(), selected);
        QCOMPARE(w.box()->picture().generation(), generation);
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }

    // Every entry can come up, the last one included, and nothing outside the list.
    void randomReachesEveryEntry_data() {
        QTest::addColumn<int>("entries");
        QTest::newRow("two") << 2;
        QTest::newRow("five") << 5;
    }
    void randomReachesEveryEntry() {
        QFETCH(int, entries);
        Window w;
        w.chooseFolder(entries == 2 ? makeFolder(QStringLiteral("zwei"), 2) : m_five);
        // A fixed seed makes the counts the same in each run, so the bounds below cannot fail by
        // chance now and then.
        w.form.seedRandomGenerator(20261215);
        const int draws = 100 * entries;
        std::vector<int> seen(entries, 0);
        for (int i = 0; i < draws; ++i) {
            w.click("Zufall");
            const int index = w.list()->itemIndex();
            // Must come before seen is indexed: on failure QVERIFY2 returns, so an index outside
            // the list never reaches the vector.
            QVERIFY2(index >= 0 && index < entries, qPrintable(QString::number(index)));
            QCOMPARE(w.shown(), sizeOf(index));
            ++seen[index];
        }
        // Expected 100 each; a fair draw stays far inside these bounds for a fixed seed.
        for (int index = 0; index < entries; ++index)
            QVERIFY2(seen[index] >= 60 && seen[index] <= 140,
                     qPrintable(QStringLiteral("entry %1 drawn %2 times").arg(index).arg(seen[index])));
        QCOMPARE(w.box()->size(), QSize(800, 600));
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }

    void randomKeepsTheZoom() {
        Window w;
        w.chooseFolder(m_five);
        w.wheel(-10);
        for (int i = 0; i < 5; ++i)
            w.click("Zufall");
        QCOMPARE(w.box()->size(), QSize(700, 600));
    }

    // Two names that differ only in case are two files: the entry drawn is the one selected, shown
    // and (through the selection) acted on.
    void randomShowsTheFileItSelects() {
        const QString folder = m_root.filePath(QStringLiteral("gross-klein"));
        QDir().mkpath(folder);
        testing::writeJpeg(folder + QStringLiteral("/FOTO.jpg"), QSize(40, 30), Qt::red);
        testing::writeJpeg(folder + QStringLiteral("/foto.jpg"), QSize(80, 60), Qt::blue);
        testing::writeJpeg(folder + QStringLiteral("/Foto2.jpg"), QSize(120, 90), Qt::green);
        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.list()->entries(), (QStringList{"FOTO.jpg", "foto.jpg", "Foto2.jpg"}));
        w.form.seedRandomGenerator(11);
        std::set<int> seen;
        for (int i = 0; i < 30; ++i) {
            w.click("Zufall");
            const int selected = w.list()->itemIndex();
            seen.insert(selected);
            QCOMPARE(w.box()->picture().sourcePath(), folder + QLatin1Char('/') + w.list()->entry(selected));
        }
        // Entry 1 is foto.jpg, the name that a lookup ignoring case would confuse with FOTO.jpg.
        // The loop proves nothing about it unless it was drawn at least once.
        QVERIFY(seen.count(1) == 1);
    }

    void randomUnreadableEntry() {
        Window w;
        w.chooseFolder(m_broken);
        w.form.seedRandomGenerator(7);
        // Draws until the broken entry comes up and stops there, so one message is expected; 200
        // is only a limit.
        for (int i = 0; i < 200 && w.list()->itemIndex() != 1; ++i)
            w.click("Zufall");
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.dialogs.texts("message"), QStringList{kWrongFormat});
        // The picture left is that of the last readable draw, or 0.jpg from choosing the folder if
        // there was none.
        QVERIFY(w.shown() == sizeOf(0) || w.shown() == sizeOf(2));
    }
};

QTEST_MAIN(TestSlideshow)
#include "tst_slideshow.moc"
