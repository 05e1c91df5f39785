/*
 * Checks that a right-button press on the list or the picture offers the selected file to other
 * programs, and what follows from each answer. Some tests move a FakeOpenWith into the form and
 * read back what it was offered and what it launched; others keep the form's own service, where a
 * started script leaves a record file. The window's dialogs note their calls and take queued
 * answers, so an answer has to be queued before the press that needs it. Results that arrive
 * through the event loop or from another process are awaited with QTRY_COMPARE.
 */
#include "desktop/desktopapps.h"
#include "support/desktopfixture.h"
#include "support/fakeopenwith.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <sys/stat.h>

using testing::DesktopFixture;
using testing::Window;

namespace {

// Expected as the default application for JPEG files, and so as the first entry of the chooser.
const QString kRecorder = QStringLiteral("bildreigen-test-recorder.desktop");
const QString kSecond = QStringLiteral("bildreigen-test-second.desktop");
// Compared with the whole message, not just its beginning, so the user sees this sentence and
// nothing more.
const QString kFailed = QStringLiteral("Es ist ein Fehler aufgetreten");

// Returns an empty string when the record cannot be opened, which the tests read as "the program
// has not run". That also lets QTRY_COMPARE call it repeatedly until the script has written.
QString record(const QString& program) {
    QFile file(DesktopFixture::recordOf(program));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The position is relative to the widget given. For the list that has to be its viewport, the
// widget which receives the mouse events of the entries.
void press(QWidget* widget, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(widget, button, modifiers, at);
    QTest::mouseRelease(widget, button, modifiers, at);
}

} // namespace

// Runs without a session bus, so no desktop portal answers: the program's own chooser lists the
// applications of the test's application database.
class TestOpenWith : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Written once and shared by the tests, so none of them may change its files; a test that
    // renames, deletes or replaces something makes a folder of its own. The entries stand in the
    // list in the order given here, at index 0, 1 and 2.
    QString m_folder; // a.jpg, b.jpg, "Urlaub 1 ä.jpg"
    // Renewed for each test and data row by init() and cleanup().
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    // visualRect() answers in viewport coordinates, so the point fits a press on the viewport and
    // not one on the list itself.
    static QPoint rowCentre(const Window& w, int row) {
        return w.list()->visualRect(w.list()->model()->index(row, 0)).center();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("Mein Ordner ä"));
        QDir().mkpath(m_folder);
        for (const char* name : {"a.jpg", "b.jpg", "Urlaub 1 ä.jpg"})
            testing::writeJpeg(m_folder + QLatin1Char('/') + QString::fromUtf8(name), QSize(32, 24));
    }
    void init() {
        m_cwd.emplace();
        // A record left by an earlier test would look like a program started by the current one.
        QFile::remove(DesktopFixture::recordOf(QStringLiteral("recorder")));
        QFile::remove(DesktopFixture::recordOf(QStringLiteral("second")));
    }
    void cleanup() { m_cwd.reset(); }

    // What the window does with each answer of the open-with service, through a fake of it.
    void answersOfTheService_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("asked"); // the dialogs' kinds, in order
        using Outcome = bildreigen::openwith::Service::Outcome;
        // The outcome travels through the table as an int and is cast back in the test, which
        // saves registering the enum as a meta type.
        QTest::newRow("the desktop asks") << int(Outcome::Asked) << QStringList{};
        QTest::newRow("our chooser") << int(Outcome::NeedsOwnChooser) << QStringList{"application"};
        QTest::newRow("refused") << int(Outcome::Failed) << QStringList{"message"};
    }
    void answersOfTheService() {
        QFETCH(int, outcome);
        QFETCH(QStringList, asked);
        auto fake = std::make_unique<testing::FakeOpenWith>();
        // The form takes over ownership below, so the plain pointer is fetched before the move. It
        // is used only while the window, and with it the fake, is alive.
        testing::FakeOpenWith* service = fake.get();
        service->outcome = bildreigen::openwith::Service::Outcome(outcome);
        service->applications = {{kRecorder, QStringLiteral("Rekorder"), {}, true}};
        Window w;
        w.form.setOpenWithService(std::move(fake));
        w.chooseFolder(m_folder);
        // Drops the call recorded for the folder chooser, so that the calls can be compared with
        // the expected kinds from index 0 on.
        w.dialogs.calls.clear();
        w.dialogs.applicationAnswers.push_back(kRecorder);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        QCOMPARE(service->offered, QStringList{m_folder + QStringLiteral("/a.jpg")});
        // The service's answer is handled in the event loop after the press has returned, so the
        // number of dialogs is awaited. Both sizes are cast because QCOMPARE wants the same type
        // on both sides.
        QTRY_COMPARE(int(w.dialogs.calls.size()), int(asked.size()));
        for (qsizetype i = 0; i < asked.size(); ++i)
            QCOMPARE(w.dialogs.calls.at(size_t(i)).kind, asked.at(i));
        // Listing and launching may take long, so both have to happen away from the thread that
        // draws the window. The fake notes where it was called.
        QVERIFY(!service->listedOnUiThread);
        QVERIFY(!service->launchedOnUiThread);
        // The fake notes a launch as the application's id, a blank and the path, so this shows
        // that the chooser's answer and the file offered belong together.
        if (asked.contains(QStringLiteral("application")))
            QCOMPARE(service->launched,
                     QStringList{kRecorder + QLatin1Char(' ') + m_folder + QStringLiteral("/a.jpg")});
        if (asked.contains(QStringLiteral("message")))
            QCOMPARE(w.dialogs.texts("message"), QStringList{kFailed});
    }

    // The folder shown is renamed and a new one made under its name: open-with, the large view and
    // delete all act on the file the program shows, in the renamed folder.
    void folderRenamedAndReplaced() {
        const QString folder = m_root.filePath(QStringLiteral("Wechsel"));
        const QString renamed = m_root.filePath(QStringLiteral("Wechsel-alt"));
        QVERIFY(QDir().mkpath(folder));
        testing::writeJpeg(folder + QStringLiteral("/a.jpg"), QSize(32, 24));
        auto fake = std::make_unique<testing::FakeOpenWith>();
        testing::FakeOpenWith* service = fake.get();
        service->applications = {{kRecorder, QStringLiteral("Rekorder"), {}, true}};
        Window w;
        w.form.setOpenWithService(std::move(fake));
        w.chooseFolder(folder);
        // The sizes tell the two files named a.jpg apart: 32 x 24 is the one the program has shown
        // from the start, 48 x 40 the one put in its place later.
        QCOMPARE(w.shown(), QSize(32, 24));

        QVERIFY(QDir().rename(folder, renamed));
        QVERIFY(QDir().mkpath(folder));
        testing::writeJpeg(folder + QStringLiteral("/a.jpg"), QSize(48, 40));

        w.dialogs.applicationAnswers.push_back(kRecorder);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        // The path offered carries the folder's new name, although the folder was chosen under the
        // old one. A path kept as text would lead to the other picture.
        QCOMPARE(service->offered, QStringList{renamed + QStringLiteral("/a.jpg")});
        w.click("Vollbild");
        // The original size has to mention 32, which 48 x 40 does not contain, so the large view
        // must have read the renamed folder's file.
        QTRY_COMPARE(w.form2.OriginalGroesse()->text().contains(QStringLiteral("32")), true);
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        // The two checks belong together: the picture shown is gone, and its namesake in the new
        // folder is untouched.
        QVERIFY(!QFile::exists(renamed + QStringLiteral("/a.jpg")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/a.jpg")));
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }

    // The answer comes from the event loop; an error while acting on it reaches the error report.
    void errorInTheAnswerIsReported() {
        auto fake = std::make_unique<testing::FakeOpenWith>();
        // Thrown inside the service's listing, not in the press handler, so the exception has to
        // be carried over to the code that deals with the answer.
        fake->whileListing = [] { throw std::runtime_error("kaputt"); };
        Window w;
        w.form.setOpenWithService(std::move(fake));
        w.chooseFolder(m_folder);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        QTRY_COMPARE(w.dialogs.texts("error").size(), 1);
        // The report starts with the exception's text, closed by a full stop and followed by an
        // empty line; what comes after that is left open.
        QVERIFY(w.dialogs.texts("error").constFirst().startsWith(QStringLiteral("kaputt.\n\n")));
    }

    // A named pipe is no file to hand on: the request is refused at once, nothing waits on it, and
    // the service is not asked to look at it again (on the UI thread).
    void namedPipeIsRefused() {
        const QString folder = m_root.filePath(QStringLiteral("Rohr"));
        QDir().mkpath(folder);
        // The name ends in .jpg, so the pipe appears in the list like a picture. Opening a pipe
        // for reading normally blocks until someone writes to it, and here nobody does.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/a.jpg")).constData(), 0644), 0);
        Window w;
        auto* service = new testing::FakeOpenWith;
        w.form.setOpenWithService(std::unique_ptr<bildreigen::openwith::Service>(service));
        w.chooseFolder(folder);
        w.dialogs.calls.clear();
        press(w.list()->viewport(), Qt::RightButton, rowCentre(w, 0));
        // Compared without waiting: the refusal must be there when the press returns.
        QCOMPARE(w.dialogs.texts("message"), QStringList{kFailed});
        QVERIFY(w.dialogs.texts("application").isEmpty());
        QVERIFY(service->offered.isEmpty());
    }

    void listsTheApplicationsForTheType() {
        // Asks the application database directly, without a window, a service or a chooser.
        const auto applications = bildreigen::desktop::applicationsFor(m_folder + QStringLiteral("/a.jpg"));
        QVERIFY(applications.size() >= 2);
        QCOMPARE(applications[0].id, kRecorder);
        QCOMPARE(applications[0].name, QStringLiteral("Aufzeichner"));
        QVERIFY(applications[0].isDefault);
        QCOMPARE(applications[0].icon, QStringLiteral("image-x-generic"));
        QStringList ids;
        for (const auto& application : applications)
            ids.append(application.id);
        QVERIFY(ids.contains(kSecond));
        // An entry that is to stay hidden must not reach the chooser, even though it stands in the
        // test's database.
        QVERIFY(!ids.contains(QStringLiteral("bildreigen-test-hidden.desktop")));
        // Being the default must not list the application a second time.
        QCOMPARE(ids.count(kRecorder), 1);
    }

    // Only a right-button press offers a file, and always the selected one; it never selects.
    void handlerRules_data() {
        QTest::addColumn<bool>("onList");
        QTest::addColumn<int>("button");
        // Buttons and modifiers are stored as plain numbers and turned back into Qt's types at the
        // press.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("offered");
        QTest::newRow("right on the list") << true << int(Qt::RightButton) << 0 << true;
        QTest::newRow("right with Shift") << true << int(Qt::RightButton) << int(Qt::ShiftModifier) << true;
        QTest::newRow("right with Ctrl on the display")
            << false << int(Qt::RightButton) << int(Qt::ControlModifier) << true;
        QTest::newRow("right on the display") << false << int(Qt::RightButton) << 0 << true;
        QTest::newRow("left on the display") << false << int(Qt::LeftButton) << 0 << false;
        QTest::newRow("middle on the list") << true << int(Qt::MiddleButton) << 0 << false;
    }
    void handlerRules() {
        QFETCH(bool, onList);
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(bool, offered);
        Window w;
        w.chooseFolder(m_folder);
        // The pointer is over the third entry; the first stays selected and is the one offered.
        if (onList)
            press(w.list()->viewport(), Qt::MouseButton(button), rowCentre(w, 2), Qt::KeyboardModifiers(modifiers));
        else
            press(w.box(), Qt::MouseButton(button), QPoint(400, 300), Qt::KeyboardModifiers(modifiers));
        // The chooser names the file without its folder. No answer is queued, so it counts as
        // cancelled and the record checked below stays empty.
        QCOMPARE(w.dialogs.texts("application"), offered ? QStringList{"a.jpg"} : QStringList{});
        QCOMPARE(w.list()->itemIndex(), 0);
        QVERIFY(w.dialogs.texts("message").isEmpty());
        QVERIFY(record(QStringLiteral("recorder")).isEmpty()); // cancelled
    }

    void nothingSelectedOffersNothing() {
        // Covers two ways of having no selection: first a window without a folder, pressed on the
        // list and on the picture, then a folder with entries whose current index is set to -1.
        Window w;
        press(w.list()->viewport(), Qt::RightButton, QPoint(10, 10));
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        w.chooseFolder(m_folder);
        w.session.setCurrent(-1);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        QCOMPARE(w.dialogs.calls.size(), size_t(1)); // only the folder chooser
    }

    // The chosen program gets the path exactly, blank and umlaut included, as one argument.
    void launchesTheChosenProgram() {
        Window w;
        w.chooseFolder(m_folder);
        // Index 2 is the name with blanks and an umlaut, the one that careless quoting would split
        // into three arguments.
        w.clickEntry(2);
        w.dialogs.applicationAnswers.push_back(kSecond);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        QCOMPARE(w.dialogs.texts("application"), QStringList{"Urlaub 1 ä.jpg"});
        // The default application comes first in the chooser, even when another one is then
        // chosen.
        QCOMPARE(w.dialogs.lastApplications.first().id, kRecorder);
        // The script writes the number of its arguments and then the path, so a leading 1 proves
        // that the blanks did not split it. It runs as a process of its own and finishes later,
        // hence the waiting.
        QTRY_COMPARE(record(QStringLiteral("second")),
                     QStringLiteral("1\n") + m_folder + QStringLiteral("/Urlaub 1 ä.jpg\n"));
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }

    void programThatCannotStart() {
        Window w;
        w.chooseFolder(m_folder);
        const QString program = DesktopFixture::programOf(QStringLiteral("second"));
        QFile saved(program);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Kept in memory because other tests start the same script, so it has to be put back.
        const QByteArray script = saved.readAll();
        saved.close();
        // The program disappears while the chooser is open.
        w.dialogs.whileOpen([program] { QFile::remove(program); });
        w.dialogs.applicationAnswers.push_back(kSecond);
        press(w.box(), Qt::RightButton, QPoint(10, 10));
        // Restored before the comparison, since a failing QCOMPARE returns and the tests after it
        // would find no program.
        testing::writeBytes(program, script);
        // The file is created anew and lacks the right to be executed, without which it could not
        // be started again.
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
        QCOMPARE(w.dialogs.texts("message"), QStringList{kFailed});
    }
};

int main(int argc, char* argv[]) {
    // The application database must be in place before the application starts, and it is removed
    // only after the application has ended, because locals are destroyed in reverse order.
    QTemporaryDir desktop;
    testing::DesktopFixture::prepare(desktop.path());
    QApplication app(argc, argv);
    TestOpenWith test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_openwith.moc"
