#include "core/picture.h"
#include "photos/photo.h"
#include "support/fakeopenwith.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using testing::Window;

namespace {
const QString kCannotDelete = QStringLiteral("Die Datei konnte nicht gelöscht werden!");

QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each picture gets its own size, so the size on screen tells which file is shown.
QSize sizeOf(int entry) {
    return QSize(40 * (entry + 1), 30 * (entry + 1));
}
} // namespace

class TestFileActions : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<testing::CurrentDirectoryGuard> m_cwd;
    int m_folders = 0;

    // A fresh folder holding `names`, the i-th a picture of sizeOf(i).
    QString folderWith(const QStringList& names) {
        return testing::makeFolder(m_root.path(), QString::number(++m_folders), names,
                                   [](const QString& file, int i) { testing::writeJpeg(file, sizeOf(i)); });
    }

    static void checkParallel(const Window& w) {
        QCOMPARE(w.form.pictureNames(), w.list()->entries());
        QCOMPARE(w.form.picturePaths().size(), w.list()->count());
        for (int i = 0; i < w.list()->count(); ++i)
            QVERIFY(w.form.picturePaths()[i].endsWith(QLatin1Char('/') + w.list()->entry(i)));
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    // --- One current entry -------------------------------------------------------------------------

    // Save-as, delete, open-with and the large view all act on the entry the list shows selected,
    // whatever the box shows meanwhile: after its decode failed, while it is still on its way,
    // after a deletion moved the selection, after its folder was renamed and another made under the
    // old name, and after a search. Save-as writes that entry's picture or refuses to write.
    void everyActionTakesTheCurrentEntry_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");  // the entry acted on
        QTest::addColumn<bool>("readable"); // its picture can be shown
        // Its picture is on screen when the save is asked for (a folder renamed since is followed:
        // its file is read again through the folder held open, not the one now under its old path).
        QTest::addColumn<bool>("saveable");
        const struct {
            const char* state;
            const char* name;
            bool readable, saveable;
        } states[] = {{"failed decode", "d.jpg", false, false},
                      {"pending decode", "c.jpg", true, false},
                      {"after a delete", "b.jpg", true, true},
                      {"folder swapped", "b.jpg", true, true},
                      {"after a search", "c.jpg", true, true}};
        for (const auto& state : states)
            for (const char* action : {"save as", "delete", "open with", "large view"})
                QTest::addRow("%s, %s", state.state, action)
                    << QString::fromLatin1(state.state) << QString::fromLatin1(action)
                    << QString::fromLatin1(state.name) << state.readable << state.saveable;
    }
    void everyActionTakesTheCurrentEntry() {
        QFETCH(QString, state);
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(bool, readable);
        QFETCH(bool, saveable);
        // a.jpg, b.jpg, c.jpg of their own sizes; d.jpg no picture.
        const QString folder = folderWith({"a.jpg", "b.jpg", "c.jpg"});
        testing::writeBytes(folder + QStringLiteral("/d.jpg"), "kaputt");
        const QSize expectedSize = sizeOf(int(name.front().unicode() - 'a'));
        auto fake = std::make_unique<testing::FakeOpenWith>();
        testing::FakeOpenWith* openWith = fake.get();
        openWith->outcome = bildreigen::openwith::Service::Outcome::Asked;
        // c.jpg's decode waits while the gate is shut: a step onto it stays on its way. (Made before
        // the window, so that it outlasts the window's decoding threads.)
        std::atomic<bool> gate = true;
        Window w;
        // Opened however the test ends, before the window waits for its decoding threads.
        const auto openGate = qScopeGuard([&gate] { gate = true; });
        w.form.setOpenWithService(std::move(fake));
        w.session.loader().setDecodeFunction([&gate](const QString& path, const bildreigen::Picture::Decode& decode) {
            while (path.endsWith(QStringLiteral("/c.jpg")) && !gate)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return bildreigen::Picture::fromFile(path, decode);
        });
        w.chooseFolder(folder);
        QString folderNow = folder; // where the entry acted on is
        if (state == QLatin1String("failed decode")) {
            w.clickEntry(3);
            QCOMPARE(w.dialogs.texts("message"), QStringList{QStringLiteral("Falsches Bildformat!")});
        } else if (state == QLatin1String("pending decode")) {
            gate = false; // c.jpg is not decoded ahead from the first entry
            const QRect row = w.list()->visualRect(w.list()->model()->index(2, 0));
            QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, row.center());
            QVERIFY(w.form.pictureLoader().pending() > 0);
        } else if (state == QLatin1String("after a delete")) {
            w.clickEntry(2);
            w.dialogs.confirmAnswers.push_back(true);
            w.click("Loeschen");
            QVERIFY(!QFile::exists(folder + QStringLiteral("/c.jpg")));
        } else if (state == QLatin1String("folder swapped")) {
            w.clickEntry(1);
            folderNow = folder + QStringLiteral("-alt");
            QVERIFY(QDir().rename(folder, folderNow));
            QVERIFY(QDir().mkpath(folder));
            testing::writeJpeg(folder + QStringLiteral("/b.jpg"), QSize(200, 150)); // an impostor
        } else {
            QTest::keyClicks(w.control("SuchFeld"), QStringLiteral("c"));
            QTest::keyClick(w.control("SuchFeld"), Qt::Key_Return);
            w.settle();
            QCOMPARE(w.list()->entries(), QStringList{"c.jpg"});
        }
        QCOMPARE(w.list()->entry(w.list()->itemIndex()), name);
        const QString file = QDir(folderNow).canonicalPath() + QLatin1Char('/') + name;
        const qsizetype messages = w.dialogs.texts("message").size();
        const qsizetype errors = w.dialogs.texts("error").size();

        if (action == QLatin1String("save as")) {
            const QString copy = m_root.filePath(QStringLiteral("kopie-%1.png").arg(m_folders));
            w.dialogs.saveAnswers.push_back(copy);
            QTest::mouseClick(w.control("Speichern"), Qt::LeftButton);
            gate = true;
            w.settle();
            QCOMPARE(QFile::exists(copy), saveable);
            if (saveable)
                QCOMPARE(QImage(copy).size(), expectedSize);
            else
                QCOMPARE(w.dialogs.texts("message").value(messages),
                         QStringLiteral("„%1“ ist nicht geladen, darum wird nichts gespeichert.").arg(name));
        } else if (action == QLatin1String("delete")) {
            const QStringList before = QDir(folderNow).entryList(QDir::Files);
            w.dialogs.confirmAnswers.push_back(true);
            QTest::mouseClick(w.control("Loeschen"), Qt::LeftButton);
            gate = true;
            w.settle();
            QCOMPARE(w.dialogs.texts("confirm").constLast(), QStringLiteral("Datei %1 löschen?").arg(name));
            QStringList left = before;
            left.removeOne(name);
            QCOMPARE(QDir(folderNow).entryList(QDir::Files), left);
            if (folderNow != folder) // the folder now under the old name keeps its file
                QVERIFY(QFile::exists(folder + QLatin1Char('/') + name));
        } else if (action == QLatin1String("open with")) {
            w.form.OpenWithDialog(Qt::RightButton);
            gate = true;
            QCOMPARE(openWith->offered, QStringList{file});
            // Handed on open, as read through the listed folder: that very file.
            QCOMPARE(openWith->handed.size(), 1);
            const std::optional<bildreigen::FileStamp> stamp = bildreigen::FileStamp::of(file);
            QVERIFY(stamp);
            QCOMPARE(openWith->handed.constFirst().inode, stamp->inode);
        } else {
            QTest::mouseClick(w.control("Vollbild"), Qt::LeftButton);
            gate = true;
            w.settle();
            if (readable) {
                QTRY_VERIFY(w.form2.isVisible());
                QCOMPARE(w.form2.DateiName()->text(), name);
                QCOMPARE(w.form2.BildZeigen()->picture().size(), expectedSize);
                // That very file, wherever its folder is now.
                QCOMPARE(w.form2.BildZeigen()->picture().sourceStamp(), bildreigen::FileStamp::of(file));
            } else {
                QTRY_COMPARE(w.dialogs.texts("error").size(), errors + 1);
                QVERIFY(!w.form2.isVisible());
            }
        }
        gate = true;
        w.settle();
    }

    // --- Delete ----------------------------------------------------------------------------------

    void deleteOfThree_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("shown"); // position in the original list
        QTest::newRow("first: the new first shows") << 0 << QStringList{"b.jpg", "c.jpg"} << 1;
        QTest::newRow("second: the one before shows") << 1 << QStringList{"a.jpg", "c.jpg"} << 0;
        QTest::newRow("last: the one before shows") << 2 << QStringList{"a.jpg", "b.jpg"} << 1;
    }
    void deleteOfThree() {
        QFETCH(int, selected);
        QFETCH(QStringList, left);
        QFETCH(int, shown);
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        const QString folder = folderWith(names);
        Window w;
        w.chooseFolder(folder);
        w.session.setCurrent(selected);
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QCOMPARE(w.dialogs.texts("confirm"), QStringList{"Datei " + names[selected] + " löschen?"});
        QVERIFY(!QFile::exists(folder + QLatin1Char('/') + names[selected]));
        QCOMPARE(w.list()->entries(), left);
        QCOMPARE(w.list()->itemIndex(), left.indexOf(names[shown]));
        QCOMPARE(w.shown(), sizeOf(shown));
        checkParallel(w);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void deleteTheOnlyEntry() {
        const QString folder = folderWith({"nur.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.wheel(-5);
        w.click("StartBildreigen");
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QCOMPARE(w.list()->count(), 0);
        QVERIFY(QDir(folder).isEmpty());
        QVERIFY(w.visible("KeineBilder"));
        QVERIFY(w.box()->picture().isEmpty());
        QCOMPARE(w.box()->size(), QSize(750, 600));
        QVERIFY(w.visible("StartBildreigen") && w.visible("StopBildreigen"));
        QVERIFY(w.timer().isRunning());
        checkParallel(w);
    }

    void answerOtherThanYesChangesNothing() {
        const QString folder = folderWith({"a.jpg", "b.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        const auto generation = w.box()->picture().generation();
        w.dialogs.confirmAnswers.push_back(false); // No, Escape and closing the box all come back as this
        w.click("Loeschen");
        QCOMPARE(w.dialogs.texts("confirm").size(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.box()->picture().generation(), generation);
    }

    void fileAlreadyGone() {
        const QString folder = folderWith({"a.jpg", "b.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        QVERIFY(QFile::remove(folder + QStringLiteral("/b.jpg")));
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QCOMPARE(w.list()->entries(), QStringList{"a.jpg"});
        QVERIFY(w.dialogs.texts("message").isEmpty());
        checkParallel(w);
    }

    // A file that stays is reported, and the list keeps it.
    void fileThatCannotBeDeleted_data() {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("folder named like a picture") << false;
        QTest::newRow("read-only folder") << true;
    }
    void fileThatCannotBeDeleted() {
        QFETCH(bool, readOnlyFolder);
        if (readOnlyFolder && ::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        const QString folder = folderWith({"a.jpg", "b.jpg"});
        if (!readOnlyFolder)
            QVERIFY(QDir(folder).mkdir(QStringLiteral("c.jpg")));
        Window w;
        w.chooseFolder(folder);
        w.session.setCurrent(readOnlyFolder ? 1 : 2);
        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(w.dialogs.texts("message").count(kCannotDelete), 1);
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        QCOMPARE(w.list()->itemIndex(), readOnlyFolder ? 1 : 2);
        QVERIFY(QFileInfo::exists(folder + (readOnlyFolder ? QStringLiteral("/b.jpg") : QStringLiteral("/c.jpg"))));
        checkParallel(w);
    }

    void umlautsInTheName() {
        const QString folder = folderWith({"Äpfel grün.jpg", "Öl.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QCOMPARE(w.dialogs.texts("confirm"), QStringList{"Datei Äpfel grün.jpg löschen?"});
        QVERIFY(!QFile::exists(folder + QStringLiteral("/Äpfel grün.jpg")));
        QCOMPARE(w.list()->entries(), QStringList{"Öl.jpg"});
    }

    // A large view asked for while its picture is still on its way belongs to the list it was
    // asked from: another folder, a search, a deletion, Escape or closing the large view (open on
    // another picture meanwhile) cancel it, and the picture that arrives later opens nothing.
    void aLargeViewOnItsWayIsCancelled_data() {
        QTest::addColumn<QString>("action");
        for (const char* action : {"another folder", "search", "delete", "escape", "large view closed"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void aLargeViewOnItsWayIsCancelled() {
        QFETCH(QString, action);
        const QString folder = folderWith({"a.jpg", "b.jpg", "c.jpg"});
        const QString other = folderWith({"x.jpg"});
        std::atomic<bool> gate = true; // c.jpg's decode waits while it is shut
        Window w;
        const auto openGate = qScopeGuard([&gate] { gate = true; });
        w.session.loader().setDecodeFunction([&gate](const QString& path, const bildreigen::Picture::Decode& decode) {
            while (path.endsWith(QStringLiteral("/c.jpg")) && !gate)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return bildreigen::Picture::fromFile(path, decode);
        });
        w.chooseFolder(folder);
        w.form.show();
        w.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        if (action == QLatin1String("large view closed")) {
            w.click("Vollbild"); // a.jpg, shown at once
            QVERIFY(w.form2.isVisible());
        }
        gate = false;
        const QRect row = w.list()->visualRect(w.list()->model()->index(2, 0));
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseClick(w.control("Vollbild"), Qt::LeftButton); // waits for c.jpg
        QVERIFY(w.form.pictureLoader().pending() > 0);
        if (action == QLatin1String("another folder")) {
            w.dialogs.directoryAnswers.push_back(other);
            QTest::mouseClick(w.control("VerzeichnisOeffnen"), Qt::LeftButton);
        } else if (action == QLatin1String("search")) {
            QTest::keyClicks(w.control("SuchFeld"), QStringLiteral("a"));
            QTest::keyClick(w.control("SuchFeld"), Qt::Key_Return);
        } else if (action == QLatin1String("delete")) {
            w.dialogs.confirmAnswers.push_back(true);
            QTest::mouseClick(w.control("Loeschen"), Qt::LeftButton);
            QVERIFY(!QFile::exists(folder + QStringLiteral("/c.jpg")));
        } else if (action == QLatin1String("escape")) {
            w.list()->setFocus();
            QTest::keyClick(w.list(), Qt::Key_Escape);
        } else {
            QVERIFY(w.form2.isVisible()); // still on a.jpg while c.jpg is on its way
            QTest::mouseClick(w.form2.findChild<QWidget*>(QStringLiteral("Verlassen")), Qt::LeftButton);
        }
        gate = true;
        w.settle();
        QTest::qWait(100);
        w.settle();
        QVERIFY(!w.form2.isVisible());
        QCOMPARE(w.form2.DateiName()->text(),
                 action == QLatin1String("large view closed") ? QStringLiteral("a.jpg") : QStringLiteral("DateiName"));
        QVERIFY(w.dialogs.texts("error").isEmpty());
    }

    // The slideshow goes on while the save dialog is open; what is written is the picture shown
    // when the user asked to save it.
    void saveAsWritesThePictureShownWhenAsked() {
        const QString folder = folderWith({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.click("StartBildreigen"); // steps to c.jpg
        w.session.setCurrent(1);
        w.form.ListBoxDateienClick();
        w.settle();
        QCOMPARE(w.shown(), sizeOf(1));
        w.dialogs.whileOpen([&w] {
            w.timer().deliverTick();
            w.settle();
        });
        const QString copy = m_root.filePath(QStringLiteral("kopie-%1.png").arg(m_folders));
        w.dialogs.saveAnswers.push_back(copy);
        w.click("Speichern");
        QVERIFY(w.dialogs.texts("message").isEmpty());
        QCOMPARE(QImage(copy).size(), sizeOf(1));
    }

    // The slideshow moves the selection behind the question; the file named is the one deleted.
    void selectionMovesWhileTheQuestionIsOpen() {
        const QString folder = folderWith({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.click("StartBildreigen"); // steps to c.jpg
        w.session.setCurrent(1);
        w.dialogs.whileOpen([&w] {
            w.timer().deliverTick();
            w.timer().deliverTick();
        });
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        QCOMPARE(w.dialogs.texts("confirm"), QStringList{"Datei b.jpg löschen?"});
        QVERIFY(!QFile::exists(folder + QStringLiteral("/b.jpg")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/d.jpg")));
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "c.jpg", "d.jpg"}));
        QCOMPARE(w.list()->itemIndex(), 0);
        QCOMPARE(w.shown(), sizeOf(0));
        checkParallel(w);
    }

    void nothingSelectedIsReported() {
        const QString folder = folderWith({"a.jpg", "b.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.session.setCurrent(-1);
        w.click("Loeschen");
        QVERIFY(w.dialogs.texts("confirm").isEmpty());
        QCOMPARE(w.dialogs.texts("error").size(), 1);
        QVERIFY(w.dialogs.texts("error").first().startsWith("Listenindex (-1) außerhalb des gültigen Bereichs."));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void emptyListDeletesNothing() {
        Window w;
        w.click("Loeschen");
        QVERIFY(w.dialogs.calls.empty());
    }

    // --- Save ------------------------------------------------------------------------------------

    void emptyListOpensNoDialog() {
        Window w;
        w.click("Speichern");
        QVERIFY(w.dialogs.calls.empty());
    }

    // A JPEG copy streams the file: a file far larger than the memory it may take is copied whole.
    void saveCopiesAHugeFileInLittleMemory() {
        const QString folder = folderWith({"a.jpg"});
        const QString huge = folder + QStringLiteral("/a.jpg");
        constexpr qint64 kSize = 768LL * 1024 * 1024; // the picture, then a long run of zeros
        QVERIFY(QFile::resize(huge, kSize));
        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.shown(), sizeOf(0));
        const QString copy = m_root.filePath(QStringLiteral("kopie-riesig.jpg"));
        w.dialogs.saveAnswers.push_back(copy);
        testing::resetPeakResident();
        const double before = testing::residentMiB("VmHWM:");
        w.click("Speichern");
        QVERIFY(w.dialogs.texts("error").isEmpty());
        QCOMPARE(QFileInfo(copy).size(), kSize);
        QVERIFY2(testing::residentMiB("VmHWM:") - before < 64,
                 qPrintable(QStringLiteral("%1 MiB").arg(testing::residentMiB("VmHWM:") - before)));
        QFile::remove(copy);
    }

    // A save that takes a while shows the busy cursor while the windows keep being drawn.
    void slowSaveShowsTheBusyCursor() {
        const QString folder = m_root.filePath(QStringLiteral("gross"));
        QDir().mkpath(folder);
        testing::writeDetailedJpeg(folder + QStringLiteral("/a.jpg"), QSize(1600, 1200));
        Window w;
        w.chooseFolder(folder);
        w.dialogs.saveAnswers.push_back(m_root.filePath(QStringLiteral("langsam.xpm")));
        bool busySeen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&busySeen] {
            const QCursor* cursor = QApplication::overrideCursor();
            busySeen = busySeen || (cursor && cursor->shape() == Qt::WaitCursor);
        });
        watch.start(5);
        w.click("Speichern");
        watch.stop();
        QVERIFY(busySeen);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(QFile::exists(m_root.filePath(QStringLiteral("langsam.xpm"))));
    }

    // The copy holds the shown file's bytes; the folder is listed afresh and the path remembered.
    void saveCopyInTheFolder() {
        const QString folder = folderWith({"b.jpg", "c.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.dialogs.saveAnswers.push_back(folder + QStringLiteral("/a-kopie.jpg"));
        w.click("Speichern");
        QCOMPARE(w.dialogs.saveRequests.size(), size_t(1));
        const auto& request = w.dialogs.saveRequests.front();
        QCOMPARE(request.title, QStringLiteral("Datei speichern als ..."));
        QCOMPARE(request.filter, QStringLiteral("Bilder|*.jpg"));
        QCOMPARE(request.defaultSuffix, QStringLiteral("jpg"));
        QCOMPARE(request.initialPath, QString());
        // The folder chosen, where the list comes from.
        QCOMPARE(QDir(request.startFolder).canonicalPath(), QDir(folder).canonicalPath());
        QCOMPARE(contents(folder + QStringLiteral("/a-kopie.jpg")), contents(folder + QStringLiteral("/c.jpg")));
        QCOMPARE(w.list()->entries(), (QStringList{"a-kopie.jpg", "b.jpg", "c.jpg"}));
        QCOMPARE(w.list()->itemIndex(), 0);
        QCOMPARE(w.shown(), sizeOf(1));
        QCOMPARE(w.caption("AnzeigeOrdner"), QDir::currentPath());
        checkParallel(w);

        // The next save offers the path accepted last.
        w.click("Speichern");
        QCOMPARE(w.dialogs.saveRequests.back().initialPath, folder + QStringLiteral("/a-kopie.jpg"));
    }

    void cancelAfterASearchRestoresTheFolder() {
        const QString folder = folderWith({"a.jpg", "b.jpg", "urlaub.jpg"});
        Window w;
        w.chooseFolder(folder);
        w.control<QLineEdit>("SuchFeld")->setText(QStringLiteral("urlaub"));
        w.click("Suchen");
        w.wheel(-10);
        QCOMPARE(w.list()->count(), 1);
        w.click("Speichern"); // cancelled
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "b.jpg", "urlaub.jpg"}));
        QCOMPARE(w.list()->itemIndex(), 0);
        QCOMPARE(w.box()->size(), QSize(800, 600));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }

    void saveOntoTheShownFile() {
        const QString folder = folderWith({"a.jpg", "b.jpg"});
        const QByteArray before = contents(folder + QStringLiteral("/b.jpg"));
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.dialogs.saveAnswers.push_back(folder + QStringLiteral("/b.jpg"));
        w.click("Speichern");
        QVERIFY(w.dialogs.texts("error").isEmpty());
        QCOMPARE(contents(folder + QStringLiteral("/b.jpg")), before);
        QCOMPARE(w.list()->count(), 2);
    }

    void saveAsPngElsewhere() {
        const QString folder = folderWith({"a.jpg"});
        const QString elsewhere = folderWith({});
        Window w;
        w.chooseFolder(folder);
        // The dialog may wander; the current folder stays.
        w.dialogs.whileOpen([elsewhere] { QDir::setCurrent(elsewhere); });
        w.dialogs.saveAnswers.push_back(elsewhere + QStringLiteral("/bild.png"));
        w.click("Speichern");
        QCOMPARE(QDir::current().canonicalPath(), QDir(folder).canonicalPath());
        QImage written(elsewhere + QStringLiteral("/bild.png"), "png");
        QCOMPARE(written.size(), sizeOf(0));
        QCOMPARE(w.list()->entries(), QStringList{"a.jpg"});
    }

    // A write that fails is reported; no rescan: the narrowed list and the zoom stay.
    void failedWriteLeavesEverything_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("error");
        QTest::newRow("gif") << "bild.gif"
                             << "Bilder können nicht im Format „gif“ gespeichert werden.";
        QTest::newRow("txt") << "bild.txt"
                             << "Unknown picture extension.";
        QTest::newRow("unwritable folder") << "/proc/bildreigen/bild.jpg"
                                           << "Die Datei „bild.jpg“ kann nicht geschrieben werden.";
    }
    void failedWriteLeavesEverything() {
        QFETCH(QString, target);
        QFETCH(QString, error);
        const QString folder = folderWith({"a.jpg", "urlaub.jpg"});
        const QString file = target.startsWith('/') ? target : folder + QLatin1Char('/') + target;
        if (!target.startsWith('/'))
            testing::writeBytes(file, "alt");
        Window w;
        w.chooseFolder(folder);
        w.control<QLineEdit>("SuchFeld")->setText(QStringLiteral("urlaub"));
        w.click("Suchen");
        w.wheel(-10);
        const auto generation = w.box()->picture().generation();
        w.dialogs.saveAnswers.push_back(file);
        w.click("Speichern");
        QCOMPARE(w.dialogs.texts("error").size(), 1);
        QVERIFY2(w.dialogs.texts("error").first().startsWith(error), qPrintable(w.dialogs.texts("error").first()));
        QCOMPARE(w.list()->entries(), QStringList{"urlaub.jpg"});
        QCOMPARE(w.box()->size(), QSize(700, 600));
        QCOMPARE(w.box()->picture().generation(), generation);
        if (!target.startsWith('/'))
            QCOMPARE(contents(file), QByteArray("alt"));
    }

    // The selected entry failed to load and the box still shows the entry before it: that picture
    // is not written under the new name; the user is told, and the rescan follows.
    void previousPictureIsNeverSaved() {
        const QString folder = folderWith({"a.jpg"});
        testing::writeBytes(folder + QStringLiteral("/b.jpg"), "kaputt");
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        QTRY_COMPARE(w.dialogs.texts("message"), QStringList{QStringLiteral("Falsches Bildformat!")});
        QVERIFY(w.box()->picture().sourcePath().endsWith(QStringLiteral("/a.jpg")));
        w.dialogs.saveAnswers.push_back(folder + QStringLiteral("/neu.jpg"));
        w.click("Speichern");
        QVERIFY(!QFile::exists(folder + QStringLiteral("/neu.jpg")));
        QCOMPARE(w.dialogs.texts("message").size(), 2);
        QCOMPARE(w.dialogs.texts("message").at(1),
                 QStringLiteral("„b.jpg“ ist nicht geladen, darum wird nichts gespeichert."));
        QVERIFY(w.dialogs.texts("error").isEmpty());
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "b.jpg"}));
    }

    // With no picture held (the first file failed to load), nothing is written and the rescan follows.
    void noPictureWritesNothing() {
        const QString folder = folderWith({"b.jpg"});
        testing::writeBytes(folder + QStringLiteral("/a.jpg"), "kaputt");
        Window w;
        w.chooseFolder(folder);
        QVERIFY(w.box()->picture().isEmpty());
        w.dialogs.saveAnswers.push_back(folder + QStringLiteral("/neu.jpg"));
        w.click("Speichern");
        QVERIFY(!QFile::exists(folder + QStringLiteral("/neu.jpg")));
        QVERIFY(w.dialogs.texts("error").isEmpty());
        QCOMPARE(w.dialogs.texts("message").size(), 2); // the first entry failed again after the rescan
    }
};

QTEST_MAIN(TestFileActions)
#include "tst_fileactions.moc"
