// Every function from the keyboard alone: real key events through Qt's shortcut handling, each
// observed by what it does (the dialog it opens, the list, the picture, the file on disk).

#include "support/desktopfixture.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using testing::Window;

// Each data row builds its own Window and its own folder, so a row that deletes a file, zooms or
// starts the slideshow leaves nothing behind for the next. A row names the key, the widget that
// has the focus, an optional step before the key and the effect to look for.
class TestKeyboard : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // An optional, because the test object lives for the whole run while the guard is to live for
    // one data row: init() builds it and cleanup() destroys it.
    std::optional<testing::CurrentDirectoryGuard> m_cwd;
    // Counts up over all rows and is never reset, so the folders under m_root are named 1, 2, 3
    // and so on, and no row sees the files of an earlier one.
    int m_folders = 0;

    // A fresh folder with three pictures, the window showing it, active and with `focus`.
    QString prepare(Window& w, const QString& focus) {
        const QString folder = m_root.filePath(QString::number(++m_folders));
        QDir().mkpath(folder);
        // Writes a.jpg with 40 x 30 pixels, b.jpg with 80 x 30 and c.jpg with 120 x 30. The checks
        // for deletion and for the slideshow's position count on these three files.
        for (int i = 0; i < 3; ++i)
            testing::writeJpeg(folder + QStringLiteral("/%1.jpg").arg(QChar(u'a' + i)), QSize(40 * (i + 1), 30));
        w.chooseFolder(folder);
        w.form.show();
        w.form.activateWindow();
        // Qt matches window shortcuts only in the active window, so going on without activation
        // would test nothing. The empty string reports the failure to the caller, which checks it:
        // QVERIFY returns without a value and does not fit a function returning QString.
        if (!QTest::qWaitForWindowActive(&w.form))
            return {};
        if (focus == QLatin1String("search")) {
            auto* field = w.control<QLineEdit>("SuchFeld");
            field->setFocus();
            field->setText(QStringLiteral("abc"));
            // setText() leaves the cursor behind the last character, where Del has nothing to
            // remove. At position 0 it removes the "a" of "abc", and the row expects "bc".
            field->setCursorPosition(0);
        } else {
            w.list()->setFocus();
        }
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }
    void init() { m_cwd.emplace(); }
    void cleanup() {
        // Comes before the check, because a failing QVERIFY returns at once and would leave the
        // guard in place.
        m_cwd.reset();
        QVERIFY(QApplication::topLevelWidgets().size() <= 1 || !QApplication::activeModalWidget());
    }

    void everyFunctionHasAKey_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("before"); // "", "running", "zoomed"
        QTest::addColumn<QString>("effect");
        // The first argument only names the row. The other four fill the columns and must be
        // streamed in the order in which addColumn() declared them.
        const auto row = [](const char* name, const char* keys, const char* focus, const char* before,
                            const char* effect) {
            QTest::newRow(name) << QString::fromLatin1(keys) << QString::fromLatin1(focus)
                                << QString::fromLatin1(before) << QString::fromLatin1(effect);
        };
        row("Ctrl+O chooses a folder", "Ctrl+O", "list", "", "folder dialog");
        row("Ctrl+O from the search field", "Ctrl+O", "search", "", "folder dialog");
        row("F5 starts the slideshow", "F5", "list", "", "running");
        row("F5 stops it again", "F5", "list", "running", "stopped");
        row("Escape stops it", "Esc", "search", "running", "stopped");
        row("Ctrl+R draws a picture", "Ctrl+R", "list", "", "picture loaded");
        row("Delete asks about the selected file", "Del", "list", "", "deleted");
        // The same key as in the row above: the focus alone decides whether Del deletes the file
        // or a character.
        row("Delete in the search field edits the text", "Del", "search", "", "text edited");
        row("Ctrl+S saves", "Ctrl+S", "list", "", "save dialog");
        row("Ctrl+Shift+S saves", "Ctrl+Shift+S", "search", "", "save dialog");
        row("Menu key opens with", "Menu", "list", "", "application chooser");
        row("Shift+F10 opens with", "Shift+F10", "list", "", "application chooser");
        row("Return on the list shows it large", "Return", "list", "", "large view");
        row("F11 shows it large", "F11", "search", "", "large view");
        row("Ctrl+Return shows it large", "Ctrl+Return", "list", "", "large view");
        row("Ctrl+F goes to the search field", "Ctrl+F", "list", "", "search focused");
        row("Ctrl+Minus zooms out", "Ctrl+-", "list", "", "narrower");
        row("Ctrl+Plus zooms in", "Ctrl++", "list", "zoomed", "wider");
        row("Ctrl+Q asks to end", "Ctrl+Q", "search", "", "exit question");
        row("F1 lists the keys", "F1", "list", "", "overview");
    }
    void everyFunctionHasAKey() {
        QFETCH(QString, keys);
        QFETCH(QString, focus);
        QFETCH(QString, before);
        QFETCH(QString, effect);
        Window w;
        const QString folder = prepare(w, focus);
        QVERIFY(!folder.isEmpty());
        if (before == QLatin1String("running"))
            w.click("StartBildreigen");
        if (before == QLatin1String("zoomed"))
            w.wheel(-3);
        // Width and generation are read after the preparing step and before the key, so the
        // comparisons below measure the key alone. In the "zoomed" row the width is already the
        // one left by the wheel, and Ctrl++ has to add 10 to that.
        const int width = w.box()->width();
        const auto generation = w.box()->picture().generation();
        // Choosing the folder in prepare() has already recorded a dialog call. It has to go, since
        // asked() accepts exactly one call.
        w.dialogs.calls.clear();
        w.dialogs.confirmAnswers.push_back(true);  // for the delete question
        w.dialogs.confirmAnswers.push_back(false); // for the exit question

        // The key goes to the widget that really has the focus, not to one named by the test, so a
        // focus that prepare() failed to set shows up as a wrong effect. Without a focus widget
        // there is nothing to send to.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keySequence(target, QKeySequence(keys));
        w.settle();

        // Demands exactly one dialog of the given kind, so an additional message fails the row
        // too. The size is compared first because front() needs a non-empty container.
        const auto asked = [&w](const QString& kind) {
            return w.dialogs.calls.size() == 1 && w.dialogs.calls.front().kind == kind;
        };
        // Every effect named in the table has its branch here, and a misspelled one ends in QFAIL
        // instead of passing unchecked. A started slideshow must already stand on index 1, the
        // second picture, while the large view must name a.jpg, the first.
        if (effect == QLatin1String("folder dialog"))
            QVERIFY(asked(QStringLiteral("directory")));
        else if (effect == QLatin1String("running"))
            QVERIFY(w.timer().enabled() && w.list()->itemIndex() == 1);
        else if (effect == QLatin1String("stopped"))
            QVERIFY(!w.timer().enabled() && !w.visible("SchieberSekunden"));
        else if (effect == QLatin1String("picture loaded"))
            QVERIFY(w.box()->picture().generation() != generation);
        else if (effect == QLatin1String("deleted"))
            QVERIFY(asked(QStringLiteral("confirm")) && !QFile::exists(folder + QStringLiteral("/a.jpg")) &&
                    w.list()->count() == 2);
        else if (effect == QLatin1String("text edited"))
            QVERIFY(w.dialogs.calls.empty() && w.control<QLineEdit>("SuchFeld")->text() == QLatin1String("bc"));
        else if (effect == QLatin1String("save dialog"))
            QVERIFY(asked(QStringLiteral("save")));
        else if (effect == QLatin1String("application chooser"))
            QVERIFY(asked(QStringLiteral("application")));
        else if (effect == QLatin1String("large view"))
            QVERIFY(w.form2.isVisible() && w.form2.DateiName()->text() == QLatin1String("a.jpg"));
        else if (effect == QLatin1String("search focused"))
            QCOMPARE(QApplication::focusWidget(), w.control("SuchFeld"));
        else if (effect == QLatin1String("narrower"))
            QCOMPARE(w.box()->width(), width - 10);
        else if (effect == QLatin1String("wider"))
            QCOMPARE(w.box()->width(), width + 10);
        else if (effect == QLatin1String("exit question"))
            QVERIFY(asked(QStringLiteral("confirm")) &&
                    w.dialogs.calls.front().text == QLatin1String("Programm beenden?"));
        else if (effect == QLatin1String("overview"))
            QVERIFY(asked(QStringLiteral("message")) &&
                    w.dialogs.calls.front().text.startsWith(QStringLiteral("Tastenkürzel")));
        else
            QFAIL("unknown effect");
        // The rows for the large view leave this second window open; in the other rows there is
        // nothing to close.
        w.form2.close();
    }

    // Without pictures, the keys of the hidden buttons do nothing.
    void keysOfHiddenButtonsDoNothing_data() {
        QTest::addColumn<QString>("keys");
        // The key text serves as the row's name as well, so a failure names the key.
        for (const char* keys : {"F5", "Del", "Ctrl+S", "F11", "Ctrl+R"})
            QTest::newRow(keys) << QString::fromLatin1(keys);
    }
    void keysOfHiddenButtonsDoNothing() {
        QFETCH(QString, keys);
        // No folder is chosen here, which keeps the list empty. It also means that no dialog has
        // been recorded, so the calls can be compared with empty without clearing them first.
        Window w;
        w.form.show();
        w.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // With the focus in the search field, Del would edit text and the row would say nothing
        // about the button.
        w.list()->setFocus();
        QTest::keySequence(w.list(), QKeySequence(keys));
        QVERIFY(w.dialogs.calls.empty());
        QVERIFY(!w.timer().enabled());
        QVERIFY(!w.form2.isVisible());
    }

    // Escape closes the large view.
    void escapeClosesTheLargeView() {
        Window w;
        QVERIFY(!prepare(w, QStringLiteral("list")).isEmpty());
        w.click("Vollbild");
        QVERIFY(w.form2.isVisible());
        // Opening the large view does not by itself guarantee that it is active. The test waits
        // for that, so that Escape is pressed in the window the user would have in front.
        w.form2.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form2));
        QTest::keyClick(&w.form2, Qt::Key_Escape);
        QVERIFY(!w.form2.isVisible());
    }
};

// Written out instead of QTEST_MAIN, which would construct the application first and leave no
// place for preparing the desktop directory before it.
int main(int argc, char* argv[]) {
    // Declared first and therefore destroyed last: the directory outlives both the application and
    // the test object.
    QTemporaryDir desktop;
    testing::DesktopFixture::prepare(desktop.path());
    QApplication app(argc, argv);
    TestKeyboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboard.moc"
