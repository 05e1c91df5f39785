/*
 * Drives the real Qt dialogs as a user would, and tests the error guard with scripted ones. A
 * dialog call blocks until it is answered, so a test first queues an action with whenModalOpens()
 * and then opens the dialog. The action runs in the dialog's own event loop, notes what it sees in
 * variables of the test and sends the key or click that closes it. The checks come after the call
 * has returned. The guard's tests read the calls that ScriptedDialogs recorded, and ending the
 * process is tested in a child process.
 */
#include "core/errors.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"
#include "support/modal.h"
#include "support/scripteddialogs.h"
#include "ui/dialogs.h"
#include "ui/errorreport.h"
#include "ui/translation.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace bildreigen;

class TestDialogs : public QObject {
    Q_OBJECT

    struct Seen {
        // Null until answer() has been called, then shared with the queued action; it turns true
        // for any modal widget, even one that is not a message box.
        std::shared_ptr<bool> fired;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        QString defaultButton;
        QMessageBox::StandardButton defaultRole = QMessageBox::NoButton;
        QMap<QMessageBox::StandardButton, QString> textOf; // by the button itself, not its text
    };

    // Records the open message box and answers it with `key`.
    static void answer(Seen& seen, Qt::Key key) {
        // The action keeps a reference to `seen`, which must therefore outlive the dialog. Call
        // this before opening the box, since nothing after the blocking call could answer it.
        seen.fired = testing::whenModalOpens([&seen, key](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) {
                seen.buttons.append(b->text());
                seen.textOf.insert(box->standardButton(b), b->text());
            }
            if (box->defaultButton()) {
                seen.defaultButton = box->defaultButton()->text();
                seen.defaultRole = box->standardButton(box->defaultButton());
            }
            // Sent last, because the key closes the box: everything has to be read before.
            QTest::keyClick(box, key);
        });
    }

private slots:
    void plainMessage() {
        QtDialogs dialogs;
        Seen seen;
        answer(seen, Qt::Key_Return);
        dialogs.showMessage(QStringLiteral("Falsches Bildformat!"));
        QVERIFY(*seen.fired);
        QCOMPARE(seen.title, QStringLiteral("Bildreigen"));
        QCOMPARE(seen.text, QStringLiteral("Falsches Bildformat!"));
        QCOMPARE(seen.buttons.size(), 1);
    }

    // Enter takes the default button, which must be No; Escape and Y answer as their names say.
    void confirmation_data() {
        // Both rows expect a refusal; consent is covered by confirmationYes().
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("consent");
        QTest::newRow("Enter answers No") << int(Qt::Key_Return) << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }
    void confirmation() {
        QFETCH(int, key);
        QFETCH(bool, consent);
        QtDialogs dialogs;
        Seen seen;
        answer(seen, Qt::Key(key));
        QCOMPARE(dialogs.confirm(QStringLiteral("Programm beenden?")), consent);
        QVERIFY(*seen.fired);
        QCOMPARE(seen.title, QStringLiteral("Bestätigung"));
        QCOMPARE(seen.text, QStringLiteral("Programm beenden?"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons.size(), 2);
        QVERIFY(!seen.defaultButton.isEmpty());
        // The label depends on the catalogue loaded and may carry a shortcut mark, as in "&No", so
        // the check looks for the word inside it.
        QVERIFY2(seen.defaultButton.contains(QStringLiteral("No")) ||
                     seen.defaultButton.contains(QStringLiteral("Nein")),
                 qPrintable(seen.defaultButton));
    }

    void confirmationYes() {
        QtDialogs dialogs;
        testing::whenModalOpens([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Found by its role, so the click works whatever language the label is in.
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(dialogs.confirm(QStringLiteral("Programm beenden?")));
    }

    // With Qt's German catalogue installed, the stock buttons read German.
    void germanStockTexts() {
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
            QSKIP("Qt's German translation is not installed");
        QVERIFY(loadToolkitTranslation(QStringLiteral("de")));
        QtDialogs dialogs;
        Seen seen;
        answer(seen, Qt::Key_Escape);
        dialogs.confirm(QStringLiteral("Programm beenden?"));
        QVERIFY(*seen.fired);
        QCOMPARE(seen.buttons.size(), 2);
        // The order of the buttons is left open, as it depends on the platform's style. The
        // ampersand marks the shortcut letter and is part of the text.
        QVERIFY2(seen.buttons.contains(QStringLiteral("&Ja")) && seen.buttons.contains(QStringLiteral("&Nein")),
                 qPrintable(seen.buttons.join(',')));
        QCOMPARE(seen.defaultButton, QStringLiteral("&Nein"));
        QCOMPARE(seen.defaultRole, QMessageBox::No);
    }

    // The input alternates names and patterns, separated by "|", with ";" between patterns. Qt
    // wants the patterns in parentheses with spaces between them, and ";;" between types.
    void fileFilter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one type") << "Bilder|*.jpg"
                                  << "Bilder (*.jpg)";
        // Four fields make two types: "Bilder" with two patterns becomes "Bilder (*.jpg *.jpeg)",
        // and "Alle" with "*" becomes "Alle (*)".
        QTest::newRow("two types, several patterns") << "Bilder|*.jpg;*.jpeg|Alle|*"
                                                     << "Bilder (*.jpg *.jpeg);;Alle (*)";
    }
    void fileFilter() {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QCOMPARE(qtFileFilter(filter), expected);
    }

    // The real save dialog: its settings, and a name typed without extension gets ".jpg".
    void saveDialog() {
        QTemporaryDir dir;
        QtDialogs dialogs;
        bool inspected = false;
        testing::whenModalOpens([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            // Gathered in one flag and checked after the dialog has closed: a failing QVERIFY in
            // here would only leave the lambda, with the dialog still open. The flag also stays
            // false if another kind of window came up.
            inspected = dialog->windowTitle() == QStringLiteral("Datei speichern als ...") &&
                        dialog->acceptMode() == QFileDialog::AcceptSave &&
                        dialog->defaultSuffix() == QStringLiteral("jpg") &&
                        dialog->nameFilters() == QStringList{QStringLiteral("Bilder (*.jpg)")} &&
                        dialog->testOption(QFileDialog::DontConfirmOverwrite);
            // "fileNameEdit" is the name Qt gives the input field of its own file dialog, so this
            // needs the widget dialog and not a native one.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("kopie"));
            QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        });
        const auto chosen =
            dialogs.saveFileName(QStringLiteral("Datei speichern als ..."), QStringLiteral("Bilder|*.jpg"),
                                 QStringLiteral("jpg"), dir.filePath(QStringLiteral("alt.jpg")), QString());
        QVERIFY(inspected);
        QVERIFY(chosen.has_value());
        // The typed "kopie" replaces the offered "alt.jpg", and the default suffix "jpg" completes
        // it.
        QCOMPARE(QFileInfo(*chosen).fileName(), QStringLiteral("kopie.jpg"));
        // Canonical on both sides, since the temporary folder may be reached through a symbolic
        // link.
        QCOMPARE(QFileInfo(*chosen).dir().canonicalPath(), QDir(dir.path()).canonicalPath());
    }

    // Every box is wide enough for its title "Bildbetrachter" / "Bestätigen" beside the title bar's
    // icon and buttons, however short its text.
    void messageBoxesKeepTheirTitle() {
        QtDialogs dialogs;
        int width = 0;
        QString title;
        const auto fired = testing::whenModalOpens([&](QWidget* modal) {
            // Read while the box is open, because the widget must not be used after the call has
            // returned.
            width = modal->width();
            title = modal->windowTitle();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        // A text of two letters, so that the text alone cannot make the box wide enough.
        dialogs.showMessage(QStringLiteral("Ja"));
        QVERIFY(*fired);
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // The title is measured in the bold application font, as an estimate of the title bar's.
        // The icon and buttons are allowed three squares as wide as the bar is high: a bar of 24
        // pixels adds 72.
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 3 * titleBar,
                 qPrintable(QStringLiteral("%1 px for \"%2\"").arg(width).arg(title)));
    }

    // Without a path to offer, the real save dialog opens in the folder it is given, wherever the
    // program was started.
    void saveDialogStartsInTheListedFolder() {
        // Two folders, so that a dialog that fell back to the current directory would show the
        // wrong one.
        QTemporaryDir started, listed;
        // Declared after the folders and so destroyed before them: the process has left `started`
        // by the time it is removed.
        const testing::CurrentDirectoryGuard guard;
        QDir::setCurrent(started.path());
        QtDialogs dialogs;
        QString shown;
        const auto fired = testing::whenModalOpens([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            // Read before the name is typed, so it is the folder the dialog opened in and not one
            // the input led to.
            shown = dialog->directory().canonicalPath();
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("neu"));
            QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        });
        const auto chosen =
            dialogs.saveFileName(QStringLiteral("Datei speichern als ..."), QStringLiteral("Bilder|*.jpg"),
                                 QStringLiteral("jpg"), QString(), listed.path());
        QVERIFY(*fired);
        QCOMPARE(shown, QDir(listed.path()).canonicalPath());
        QVERIFY(chosen.has_value());
        QCOMPARE(QFileInfo(*chosen).dir().canonicalPath(), QDir(listed.path()).canonicalPath());
    }

    // A folder whose path is longer than the system takes in one piece, typed into the dialog.
    void folderDialogTakesLongPaths() {
        QTemporaryDir root;
        const testing::CurrentDirectoryGuard guard;
        QDir::setCurrent(root.path());
        // A single name of 200 bytes is within the usual limit of 255. With its slash each level
        // adds 201 bytes, so 23 levels make 4623, above 4096 even without the root's own path.
        const QByteArray part(200, 'd');
        // Made one level at a time from inside the last one, since a single mkdir() with the whole
        // path would be refused as too long.
        for (int i = 0; i < 23; ++i) {
            QCOMPARE(::mkdir(part.constData(), 0755), 0);
            QCOMPARE(::chdir(part.constData()), 0);
        }
        const QString deep = files::currentDirectory();
        QVERIFY(files::encodeName(deep).size() > 4096);
        // Back to the top before the dialog opens, so that the current directory cannot pass for
        // the right answer.
        QDir::setCurrent(root.path());
        QtDialogs dialogs;
        const auto fired = testing::whenModalOpens([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Set in one step rather than typed key by key; only the Return that follows accepts
            // it.
            edit->setText(deep);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        const auto chosen = dialogs.chooseDirectory(QStringLiteral("Wähle ein Verzeichnis"));
        QVERIFY(*fired);
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, deep);
        // Qt's own removal of the temporary folder stops at paths this long; rm walks them.
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root.filePath(QString(200, 'd'))}), 0);
    }

    // Our own "open with" chooser: programs in the order given, the default one marked.
    void applicationChooser_data() {
        QTest::addColumn<int>("row"); // row to pick, -1 to cancel with Escape
        // Here -1 stands for no choice.
        QTest::addColumn<int>("chosen");
        QTest::newRow("Enter takes the default") << 0 << 0;
        QTest::newRow("second program") << 1 << 1;
        QTest::newRow("Escape cancels") << -1 << -1;
    }
    void applicationChooser() {
        QFETCH(int, row);
        QFETCH(int, chosen);
        QtDialogs dialogs;
        QStringList shown;
        QString title;
        testing::whenModalOpens([&](QWidget* modal) {
            title = modal->windowTitle();
            auto* list = modal->findChild<QListWidget*>(QStringLiteral("Programme"));
            // The texts are collected before any key is sent, so the cancelled row checks the list
            // as well.
            for (int i = 0; i < list->count(); ++i)
                shown.append(list->item(i)->text());
            if (row < 0) {
                QTest::keyClick(modal, Qt::Key_Escape);
                return;
            }
            // The row is selected explicitly even for the first program, then Return on the list
            // accepts it.
            list->setCurrentRow(row);
            QTest::keyClick(list, Qt::Key_Return);
        });
        // The last member marks the default program; only that entry is expected to show
        // "(Standard)". The answer is an index into this list, so the rows have to keep its order.
        const QList<openwith::Application> applications{
            {QStringLiteral("a.desktop"), QStringLiteral("Bildbetrachter"), QStringLiteral("image-x-generic"), true},
            {QStringLiteral("b.desktop"), QStringLiteral("Malprogramm"), QString(), false}};
        const std::optional<int> answer = dialogs.chooseApplication(QStringLiteral("Urlaub 1.jpg"), applications);
        QCOMPARE(title, QStringLiteral("Öffnen mit"));
        QCOMPARE(shown, (QStringList{QStringLiteral("Bildbetrachter (Standard)"), QStringLiteral("Malprogramm")}));
        // A cancelled dialog returns nullopt, which becomes -1 to match the table.
        QCOMPARE(answer.value_or(-1), chosen);
    }

    void errorReportText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // Shared by all rows, so that they differ only in how the message itself ends.
        const QString tail =
            QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
        QTest::newRow("full stop added") << "Unknown picture extension"
                                         << "Unknown picture extension." + tail;
        QTest::newRow("full stop kept") << "Die Datei fehlt."
                                        << "Die Datei fehlt." + tail;
        // Only a full stop counts as an ending: the exclamation mark stays and a full stop is
        // still added, giving "Kaputt!.".
        QTest::newRow("other ending") << "Kaputt!"
                                      << "Kaputt!." + tail;
    }
    void errorReportText() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(bildreigen::errorReportText(message), expected);
    }

    // The report's text names its buttons "OK" and "Abort": they read exactly so, with Qt's
    // German catalogue loaded too (which would say "Abbrechen", read as Cancel); Enter takes OK.
    void errorReportBox() {
        // The result is not checked, unlike in germanStockTexts(): the labels have to be the same
        // with or without the catalogue.
        loadToolkitTranslation(QStringLiteral("de"));
        QtDialogs dialogs;
        Seen seen;
        answer(seen, Qt::Key_Return);
        QCOMPARE(dialogs.reportError(QStringLiteral("Fehler.")), Dialogs::ErrorAnswer::Ignore);
        QVERIFY(*seen.fired);
        QCOMPARE(seen.title, QStringLiteral("Bildreigen"));
        // The box shows the report exactly as given; the advice about the buttons comes from
        // errorReportText(), which is not called here.
        QCOMPARE(seen.text, QStringLiteral("Fehler."));
        QCOMPARE(seen.buttons.size(), 2);
        // Looked up by role, so exchanged labels would be noticed, which a mere list of texts
        // would not show.
        QCOMPARE(seen.textOf.value(QMessageBox::Ok), QStringLiteral("OK"));
        QCOMPARE(seen.textOf.value(QMessageBox::Abort), QStringLiteral("Abort"));
        QCOMPARE(seen.defaultRole, QMessageBox::Ok);
    }

    // An error escaping an action is reported once; OK returns with what the action did before it.
    void guardReportsEscapedErrors_data() {
        // `kind` picks what the action throws, and `text` is the message expected before
        // errorReportText() completes it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("program's error") << "own"
                                         << "Listenindex (-1) außerhalb des gültigen Bereichs";
        QTest::newRow("standard exception") << "std"
                                            << "kaputt";
        // std::bad_alloc is itself a std::exception, so this row fails if the guard treats it like
        // any other and reports its what().
        QTest::newRow("out of memory, in German") << "memory"
                                                  << "Für diese Aktion ist nicht genug Arbeitsspeicher frei";
        QTest::newRow("anything else, in German") << "other"
                                                  << "Ein unerwarteter Fehler ist aufgetreten";
    }
    void guardReportsEscapedErrors() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // No answer is queued, so the report is answered with Ignore and runGuarded() has to
        // return here.
        testing::ScriptedDialogs dialogs;
        int steps = 0;
        runGuarded(dialogs, [&] {
            ++steps;
            if (kind == QLatin1String("own"))
                throw Error(QStringLiteral("Listenindex (-1) außerhalb des gültigen Bereichs"));
            if (kind == QLatin1String("std"))
                throw std::runtime_error("kaputt");
            if (kind == QLatin1String("memory"))
                throw std::bad_alloc();
            // An int is no std::exception, so only a handler for everything can catch it.
            throw 42;
        });
        // Still 1 after the report: the step done before the error is kept, and the action is not
        // run again.
        QCOMPARE(steps, 1);
        // Comparing the whole list also fails if the same error is reported twice.
        QCOMPARE(dialogs.texts(QStringLiteral("error")), QStringList{bildreigen::errorReportText(text)});
    }

    // "Abort" ends the process at once: nothing after the report runs. The test runs itself as a
    // child for that, with only abortingChild() selected.
    void abortEndsTheProcess() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the child that it may abort; the rest of the environment is passed on, so that it
        // starts under the same conditions as this process.
        env.insert(QStringLiteral("BILDREIGEN_ABORTING_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Qt Test runs only the functions named on the command line.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("abortingChild")});
        QVERIFY(child.waitForFinished(30000));
        // A normal exit with code 1 is expected; being killed by a signal would count as a crash.
        // The exit code means nothing before the child has finished, hence the wait above.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QVERIFY(!child.readAllStandardOutput().contains("still running"));
    }
    void abortingChild() {
        // In an ordinary run the variable is not set and the test is skipped; otherwise the abort
        // would end the whole test program and the tests after it.
        if (qEnvironmentVariableIsEmpty("BILDREIGEN_ABORTING_CHILD"))
            QSKIP("runs only as the child of abortEndsTheProcess");
        testing::ScriptedDialogs dialogs;
        dialogs.errorAnswers.push_back(Dialogs::ErrorAnswer::Abort);
        runGuarded(dialogs, [] { throw Error(QStringLiteral("Fehler")); });
        // Reached only if the guard returned in spite of Abort; the parent looks for these words
        // in the output.
        fputs("still running\n", stdout);
    }

    void guardIsSilentWithoutError() {
        testing::ScriptedDialogs dialogs;
        bool ran = false;
        runGuarded(dialogs, [&] { ran = true; });
        QVERIFY(ran);
        // Covers every kind of dialog, not just error reports.
        QVERIFY(dialogs.calls.empty());
    }
};

// Supplies main() with the application object that the widgets need. The include below it is
// required because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
