/*
 * Drives the large picture view through three gestures, a double click on the list, the button and
 * a double click on the display, and checks the window, captions and picture that result. Data
 * rows carry the gesture as an int, which a test casts back to Trigger and hands to trigger(). The
 * pictures are written once and only read afterwards, while the tests build their own windows, so
 * none depends on a selection another left. Entries are addressed by index: hoch.jpg is 0,
 * quer.jpg 1 and the folder Urlaub.jpg 2.
 */
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace bildreigen;
using testing::Window;

namespace {

// The box the large view must get: given by the test run for its screen, else worked out here.
QSize expectedBox() {
    // Expected as width, x, height: "1770x930" splits into 1770 and 930. Both numbers must be
    // there, since parts[1] is read directly.
    const QByteArray given = qgetenv("BILDREIGEN_EXPECTED_BOX");
    if (!given.isEmpty()) {
        const QList<QByteArray> parts = given.split('x');
        return QSize(parts[0].toInt(), parts[1].toInt());
    }
    // Taken from the whole screen, not the part panels leave free: 1920 x 1080 gives a box of 1770
    // x 930.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    return screen - QSize(150, 150);
}

// The caption's number worked out in floating point with the processor's rounding (halves to even).
QString kilobytesOf(const QString& file) {
    // Halves go to the even neighbour: 2560 bytes are 2.5 and give 2, 3584 bytes are 3.5 and give
    // 4.
    return QString::number(static_cast<qint64>(std::nearbyint(double(QFileInfo(file).size()) / 1024.0)));
}

// Unscoped, because errors() loops over the values as plain ints and compares them with an
// enumerator.
enum Trigger { ListDoubleClick, Button, DisplayDoubleClick };

// Performs the gesture and checks nothing, so the same call serves tests that expect a view and
// tests that expect none.
void trigger(const Window& w, Trigger how) {
    switch (how) {
    case ListDoubleClick: {
        FileList* list = w.list();
        // With nothing selected the index is -1; qMax turns that into row 0, so the click lands on
        // the first entry when there is one.
        const int row = qMax(0, list->itemIndex());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualRect(list->model()->index(row, 0)).center());
        break;
    }
    case Button:
        w.click("Vollbild");
        break;
    case DisplayDoubleClick:
        // Without a point QTest would click the centre; this one lies near the top left corner of
        // the box.
        QTest::mouseDClick(w.box(), Qt::LeftButton, {}, QPoint(5, 5));
        break;
    }
}

} // namespace

class TestFullScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_folder; // hoch.jpg 600 x 800, quer.jpg 1920 x 1080, Urlaub.jpg (a folder)
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    // Shared by tests that run once per gesture. The column name must stay "how", as QFETCH looks
    // it up by that name.
    static void addTriggers() {
        QTest::addColumn<int>("how");
        QTest::newRow("double click on the list") << int(ListDoubleClick);
        QTest::newRow("full-screen button") << int(Button);
        QTest::newRow("double click on the display") << int(DisplayDoubleClick);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("Bilder"));
        // mkpath creates the parent Bilder as well, so it has to run before the two pictures are
        // written there.
        QDir().mkpath(m_folder + QStringLiteral("/Urlaub.jpg"));
        testing::writeDetailedJpeg(m_folder + QStringLiteral("/hoch.jpg"), QSize(600, 800));
        testing::writeDetailedJpeg(m_folder + QStringLiteral("/quer.jpg"), QSize(1920, 1080));
    }
    // A new guard for every test and data row. QtTest calls cleanup() even after a failed check
    // has left the test early, so the guard is ended there in any case.
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    void emptyListDoesNothing_data() { addTriggers(); }
    // No folder is chosen, so the list is empty. The caption must still hold its initial text
    // "DateiName", which shows that the form was neither opened nor filled.
    void emptyListDoesNothing() {
        QFETCH(int, how);
        Window w;
        trigger(w, Trigger(how));
        QVERIFY(w.form2.isHidden());
        QVERIFY(w.dialogs.calls.empty());
        QCOMPARE(w.form2.DateiName()->text(), QStringLiteral("DateiName"));
    }

    void opensTheSelectedEntry_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pixels");
        QTest::newRow("portrait, list") << int(ListDoubleClick) << 0 << "hoch.jpg"
                                        << "Originalgröße: 600 x 800";
        QTest::newRow("landscape, button") << int(Button) << 1 << "quer.jpg"
                                           << "Originalgröße: 1920 x 1080";
        QTest::newRow("landscape, display") << int(DisplayDoubleClick) << 1 << "quer.jpg"
                                            << "Originalgröße: 1920 x 1080";
    }
    void opensTheSelectedEntry() {
        QFETCH(int, how);
        QFETCH(int, entry);
        QFETCH(QString, name);
        QFETCH(QString, pixels);
        Window w;
        w.chooseFolder(m_folder);
        // The entry must be selected before the gesture, as trigger() aims its list click at the
        // current row.
        w.clickEntry(entry);
        trigger(w, Trigger(how));

        QVERIFY(w.form2.isVisible());
        QCOMPARE(w.form2.windowTitle(), QStringLiteral("Vollbildanzeige"));
        QVERIFY(w.form2.windowState().testFlag(Qt::WindowMaximized));
        QCOMPARE(w.form2.DateiName()->text(), name);
        QCOMPARE(w.form2.OriginalGroesse()->text(), pixels);
        QCOMPARE(w.form2.GroesseKB()->text(), QStringLiteral("Dateigröße: ") +
                                                  kilobytesOf(m_folder + QLatin1Char('/') + name) +
                                                  QStringLiteral(" kb"));
        // The captions are compared straight away, the geometry and the decoded pixels only after
        // the window has settled.
        w.settle();
        const PictureBox* large = w.form2.BildZeigen();
        QCOMPARE(large->geometry(), QRect(QPoint(40, 32), expectedBox()));
        QVERIFY(large->stretch() && large->proportional());
        const QSize picture = large->picture().size();
        // The picture sits at the top left of the box, not centred. In a box of 1770 x 930 the
        // height limits quer.jpg: 930 / 1080 is about 0.861, so it is drawn about 1653 x 930.
        QCOMPARE(large->drawnRect(), QRect(QPoint(0, 0), bildreigen::fittedSize(picture, expectedBox())));
        // Decoded for the large box (or in full, when smaller), not the main display's smaller copy.
        QVERIFY(large->picture().image().width() >= qMin(large->drawnRect().width(), picture.width()));
        QCOMPARE(w.list()->itemIndex(), entry);
        QVERIFY(w.dialogs.calls.size() == 1); // the folder chooser only
    }

    void reopenRefillsTheSameWindow() {
        Window w;
        w.chooseFolder(m_folder);
        // Nothing has been clicked yet, so this opens the entry selected on choosing the folder;
        // the second click on the button finds the view already open.
        w.click("Vollbild");
        w.clickEntry(1);
        w.click("Vollbild");
        QCOMPARE(w.form2.DateiName()->text(), QStringLiteral("quer.jpg"));
        QCOMPARE(w.form2.OriginalGroesse()->text(), QStringLiteral("Originalgröße: 1920 x 1080"));
        QCOMPARE(w.form2.BildZeigen()->picture().size(), QSize(1920, 1080));
        // Counts visible TForm2 windows in the whole application, so a second one opened beside
        // w.form2 would make this 2.
        int largeViews = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            largeViews += qobject_cast<TForm2*>(top) && top->isVisible() ? 1 : 0;
        QCOMPARE(largeViews, 1);

        // Closed with its exit button, it hides and comes back with new content.
        QTest::mouseClick(w.form2.findChild<QWidget*>(QStringLiteral("Verlassen")), Qt::LeftButton);
        QVERIFY(w.form2.isHidden());
        w.clickEntry(0);
        trigger(w, DisplayDoubleClick);
        QVERIFY(w.form2.isVisible());
        QCOMPARE(w.form2.DateiName()->text(), QStringLiteral("hoch.jpg"));
    }

    // The file-size caption stands at 552 unless the pixel-size caption would run into it.
    void captionsNeverOverlap() {
        Window w;
        w.chooseFolder(m_folder);
        w.clickEntry(1);
        w.click("Vollbild");
        // The accessor hands out a const label, but the test has to change its text further down.
        auto* pixels = const_cast<QLabel*>(w.form2.OriginalGroesse());
        const QLabel* bytes = w.form2.GroesseKB();
        QCOMPARE(pixels->x(), 400);
        QVERIFY(bytes->x() >= 552);
        // right() is the last column the label covers, so the captions may touch but not share a
        // column: 160 wide at 400 ends at 559, and the next may start at 560.
        QVERIFY(bytes->x() > pixels->geometry().right());
        // With a one-letter caption there is room again, so the neighbour must move back to 552
        // and not stay where the long text pushed it.
        setCaption(pixels, QStringLiteral("x"));
        QCOMPARE(bytes->x(), 552);
    }

    void exitButtonKeepsToTheRightEdge() {
        TForm2 form;
        QWidget* exit = form.findChild<QWidget*>(QStringLiteral("Verlassen"));
        // At the design width of 1030 the left edge is 1030 - 28 - 50 = 952; the same sum is
        // checked below for the maximized width.
        QCOMPARE(exit->geometry(), QRect(952, 20, 50, 50));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window system resizes in its own time, so the width is polled. 1200 lies well above
        // the design width of 1030.
        QTRY_VERIFY(form.width() > 1200); // maximized
        QCOMPARE(exit->geometry(), QRect(form.width() - 28 - 50, 20, 50, 50));
        // The maximized state has to go first, or the requested size need not be taken up.
        form.setWindowState(Qt::WindowNoState);
        form.resize(1030, 576);
        QTRY_COMPARE(exit->geometry(), QRect(952, 20, 50, 50));
    }

    void slideshowLeavesTheLargeViewAlone() {
        Window w;
        w.chooseFolder(m_folder);
        w.click("Vollbild");
        const auto generation = w.form2.BildZeigen()->picture().generation();
        w.click("StartBildreigen");
        // Starting already steps from entry 0 to 1; this one tick goes on to 2, without waiting
        // for the real timer.
        w.timer().deliverTick();
        QCOMPARE(w.list()->itemIndex(), 2);
        QCOMPARE(w.form2.BildZeigen()->picture().generation(), generation);
        QCOMPARE(w.form2.DateiName()->text(), QStringLiteral("hoch.jpg"));
    }

    // Errors reach the default error report; what the steps before the error did stays.
    void errors_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing selected") << -1 << "Listenindex (-1) außerhalb des gültigen Bereichs.";
        QTest::newRow("folder named like a picture") << 2 << "Die Datei „Urlaub.jpg“ kann nicht geöffnet werden.";
    }
    void errors() {
        QFETCH(int, selected);
        QFETCH(QString, error);
        Window w;
        w.chooseFolder(m_folder);
        w.click("Vollbild"); // shows hoch.jpg
        QTest::mouseClick(w.form2.findChild<QWidget*>(QStringLiteral("Verlassen")), Qt::LeftButton);
        const auto generation = w.form2.BildZeigen()->picture().generation();
        // Sets the index in the session instead of clicking, which is how -1 can be reached while
        // the list has entries.
        w.session.setCurrent(selected);
        // Drops the folder chooser's call, so what is collected from here on comes from the
        // gestures below.
        w.dialogs.calls.clear();
        for (int how : {ListDoubleClick, Button, DisplayDoubleClick}) {
            if (how == ListDoubleClick && selected < 0)
                continue; // a double click on an entry selects it first
            trigger(w, Trigger(how));
        }
        const QStringList reports = w.dialogs.texts(QStringLiteral("error"));
        QVERIFY(!reports.isEmpty());
        for (const QString& report : reports)
            QVERIFY2(report.startsWith(error + QStringLiteral("\n\nPress OK")), qPrintable(report));
        QVERIFY(w.form2.isHidden());
        // The view was filled with hoch.jpg before; an unchanged generation and caption show that
        // the failed attempts replaced neither picture nor name.
        QCOMPARE(w.form2.BildZeigen()->picture().generation(), generation);
        QCOMPARE(w.form2.DateiName()->text(), QStringLiteral("hoch.jpg"));
        QVERIFY(w.dialogs.texts(QStringLiteral("message")).isEmpty());
    }
};

QTEST_MAIN(TestFullScreen)
#include "tst_fullscreen.moc"
