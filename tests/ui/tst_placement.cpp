// The main window where it is laid out when that fits the screen's free area; moved just enough, or
// as large as the free area with its layout scrolling, where it does not. Each run (screen size and
// scale, in CMake) names the geometry it must see as "x,y,WxH".

#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using testing::Window;

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void geometryFitsTheScreen() {
        const QStringList expected = qEnvironmentVariable("BILDREIGEN_EXPECTED_GEOMETRY").split(QLatin1Char(','));
        QCOMPARE(expected.size(), 3);
        const QStringList size = expected[2].split(QLatin1Char('x'));
        Window w;
        QCOMPARE(w.form.pos(), QPoint(expected[0].toInt(), expected[1].toInt()));
        QCOMPARE(w.form.size(), QSize(size[0].toInt(), size[1].toInt()));
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QVERIFY2(w.form.screen()->availableGeometry().contains(w.form.frameGeometry()),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                .arg(w.form.frameGeometry().x())
                                .arg(w.form.frameGeometry().y())
                                .arg(w.form.frameGeometry().width())
                                .arg(w.form.frameGeometry().height())));
    }

    // Every control can be reached: where the window is smaller than its layout, scrolling brings
    // each one into view.
    void everyControlCanBeReached() {
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        auto* scroll = w.form.findChild<QScrollArea*>();
        QVERIFY(scroll);
        const bool fits = w.form.size() == QSize(1200, 735);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), !fits);
        // Never both ways where the screen is as wide as the layout.
        if (w.form.screen()->availableGeometry().width() >= 1200)
            QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        for (const char* name : {"ListBoxDateien", "VerzeichnisOeffnen", "ProgrammEnde", "Loeschen", "Speichern",
                                 "Zufall", "Vollbild", "SuchFeld", "Suchen"}) {
            QWidget* control = w.control(name);
            scroll->ensureWidgetVisible(control, 0, 0);
            const QRect inWindow(control->mapTo(&w.form, QPoint(0, 0)), control->size());
            QVERIFY2(scroll->viewport()->geometry().contains(inWindow.intersected(scroll->viewport()->geometry())) &&
                         scroll->viewport()->geometry().contains(inWindow.center()),
                     name);
        }
        // The keyboard gets there too: the field that takes the focus scrolls into view.
        scroll->verticalScrollBar()->setValue(0);
        QWidget* field = w.control("SuchFeld");
        w.form.activateWindow();
        field->setFocus(Qt::ShortcutFocusReason);
        QTRY_VERIFY(scroll->viewport()->geometry().contains(field->mapTo(&w.form, field->rect().center())));

        // Tab visits controls only: the scrolling adds no stop of its own.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            QVERIFY2(focused != scroll && focused != scroll->viewport() && focused != scroll->widget(),
                     qPrintable(focused->metaObject()->className()));
        }
    }

    // Stepping through the list with the keyboard keeps the selected entry in view, also where the
    // window is smaller than its layout and the list runs below the window's edge.
    void selectedRowStaysInView() {
        QTemporaryDir root;
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("bild-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        const QString folder = testing::makeFolder(root.path(), QStringLiteral("sechzig"), names);
        testing::CurrentDirectoryGuard cwd;
        Window w;
        w.chooseFolder(folder);
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        auto* scroll = w.form.findChild<QScrollArea*>();
        bildreigen::FileList* list = w.list();
        w.form.activateWindow();
        list->setFocus(Qt::TabFocusReason);
        const auto rowInView = [&] {
            const QRect row = list->visualRect(list->model()->index(list->itemIndex(), 0));
            return scroll->viewport()->geometry().contains(list->viewport()->mapTo(&w.form, row.center()));
        };
        for (const Qt::Key key : {Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown, Qt::Key_Down}) {
            scroll->verticalScrollBar()->setValue(key == Qt::Key_Home ? scroll->verticalScrollBar()->maximum() : 0);
            QTest::keyClick(list, key);
            QTRY_VERIFY2(rowInView(), qPrintable(list->entry(list->itemIndex())));
        }
    }

    // A key that cannot move the selection further (Down on the last entry, Up on the first) is
    // the list's still: where the layout scrolls, the window stays where it is.
    void keysAtTheListsEndsLeaveTheWindowWhereItIs_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("last");
        QTest::newRow("Down on the last entry") << int(Qt::Key_Down) << true;
        QTest::newRow("Page Down on the last entry") << int(Qt::Key_PageDown) << true;
        QTest::newRow("End on the last entry") << int(Qt::Key_End) << true;
        QTest::newRow("Up on the first entry") << int(Qt::Key_Up) << false;
        QTest::newRow("Page Up on the first entry") << int(Qt::Key_PageUp) << false;
        QTest::newRow("Home on the first entry") << int(Qt::Key_Home) << false;
    }
    void keysAtTheListsEndsLeaveTheWindowWhereItIs() {
        QFETCH(int, key);
        QFETCH(bool, last);
        QTemporaryDir root;
        const QString folder =
            testing::makeFolder(root.path(), QStringLiteral("drei"),
                                {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
        testing::CurrentDirectoryGuard cwd;
        Window w;
        w.chooseFolder(folder);
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        auto* scroll = w.form.findChild<QScrollArea*>();
        bildreigen::FileList* list = w.list();
        w.form.activateWindow();
        list->setFocus(Qt::TabFocusReason);
        w.session.setCurrent(last ? 2 : 0);
        QCoreApplication::processEvents();
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum() / 2); // room both ways, where the layout scrolls at all
        const int before = bar->value();
        QTest::keyClick(list, Qt::Key(key));
        QCoreApplication::processEvents();
        QCOMPARE(list->itemIndex(), last ? 2 : 0);
        QCOMPARE(bar->value(), before);
    }
};

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
