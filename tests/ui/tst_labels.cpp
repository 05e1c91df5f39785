// Every visible label of both windows shows its whole text, and no two visible labels overlap: in
// the empty view, with pictures listed and the slideshow's controls out, and in the large view.
// Run at scale 1 and 2 (QT_SCALE_FACTOR), with the fonts the package brings.

#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using testing::Window;

// One data-driven test brings a window into each state and then hands it to checkLabels(), which
// knows nothing about the state and judges only the geometry it finds.
class TestLabels : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    // Takes any window and walks its labels at every depth. The first label that fails ends the
    // walk, and the message gives its object name.
    static void checkLabels(const QWidget& window) {
        QList<const QLabel*> visible;
        // isVisibleTo() asks whether the label would show when the window does, so controls hidden
        // in the current state are left out. Empty labels have no text to cut off and may lie
        // anywhere.
        for (const QLabel* label : window.findChildren<QLabel*>())
            if (label->isVisibleTo(&window) && !label->text().isEmpty())
                visible.append(label);
        // Without a single label the loops below would pass without having checked anything.
        QVERIFY(!visible.isEmpty());
        for (const QLabel* label : visible) {
            // Measures the text as one unwrapped line against the space inside frame and margins:
            // a text of 120 px in a contents width of 118 px fails.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(needed <= label->contentsRect().width(), qPrintable(QStringLiteral("%1 needs %2 px, has %3: „%4“")
                                                                             .arg(label->objectName())
                                                                             .arg(needed)
                                                                             .arg(label->contentsRect().width())
                                                                             .arg(label->text())));
            QVERIFY2(label->parentWidget()->rect().contains(label->geometry()),
                     qPrintable(label->objectName() + " leaves its window"));
        }
        // The inner loop starts behind i, so each pair is compared once; three labels give three
        // comparisons. geometry() is relative to the parent, so the comparison presumes labels
        // with a common parent.
        for (qsizetype i = 0; i < visible.size(); ++i)
            for (qsizetype k = i + 1; k < visible.size(); ++k)
                QVERIFY2(!visible[i]->geometry().intersects(visible[k]->geometry()),
                         qPrintable(visible[i]->objectName() + " overlaps " + visible[k]->objectName()));
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    void labelsFit_data() {
        QTest::addColumn<QString>("state");
        for (const char* state : {"empty folder", "pictures listed", "slideshow running", "large view",
                                  "large view, 1366 x 768", "large view, 1366 x 768, long name"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }
    void labelsFit() {
        QFETCH(QString, state);
        const QString folder = m_root.filePath(QStringLiteral("Fotos vom Bärensee 2026"));
        const bool longName = state.endsWith(QLatin1String("long name"));
        const QString name = longName ? QStringLiteral("Abendrot über dem Bärensee, vom Steg am Nordufer aus gesehen, "
                                                       "kurz nach dem Untergang der Sonne.jpg")
                                      : QStringLiteral("Abendrot über dem Bärensee.jpg");
        // All rows use the same folder name. Removing the folder first drops the picture of the
        // row before, so exactly one file is listed, with the short or the long name.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        testing::writeJpeg(folder + QLatin1Char('/') + name, QSize(6000, 4000));
        const QString empty = m_root.filePath(QStringLiteral("leer"));
        QDir().mkpath(empty);
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        w.chooseFolder(state == QLatin1String("empty folder") ? empty : folder);
        if (state == QLatin1String("slideshow running"))
            w.click("StartBildreigen");
        if (state.startsWith(QLatin1String("large view"))) {
            w.click("Vollbild");
            QVERIFY(w.form2.isVisible());
            // Matches both rows that ask for a fixed size; the plain "large view" row keeps the
            // size the window opened with.
            if (state.contains(QLatin1String("768"))) {
                // Maximized on a laptop's screen: at scale 2 the window is 683 pixels wide.
                w.form2.setWindowState(Qt::WindowNoState);
                // Widgets are sized in device-independent pixels, so the screen's size is divided
                // by the ratio: 1366 x 768 at ratio 1, 683 x 384 at ratio 2.
                const qreal ratio = w.form2.devicePixelRatioF();
                w.form2.resize(int(1366 / ratio), int(768 / ratio));
                // The window system may apply the new size later, so this polls until it has
                // arrived. Measuring labels before that would judge the old layout.
                QTRY_COMPARE(w.form2.width(), int(1366 / ratio));
            }
            checkLabels(w.form2);
            // A name shortened to fit is whole where a pointer or a screen reader asks for it.
            const QLabel* shown = w.form2.DateiName();
            // Only the long name may be shortened. In the other rows a label that differs from the
            // file name fails at the next line.
            if (shown->text() != name) {
                QVERIFY(longName);
                QCOMPARE(shown->toolTip(), name);
                QCOMPARE(shown->accessibleName(), name);
            }
            return;
        }
        checkLabels(w.form);
    }
};

// Creates the QApplication itself, so the scale factor must be in the environment before the
// program starts.
QTEST_MAIN(TestLabels)
#include "tst_labels.moc"
