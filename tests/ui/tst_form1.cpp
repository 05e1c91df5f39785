#include "support/fixtures.h"
#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "ui/filelist.h"
#include "ui/imagebutton.h"
#include "ui/picturebox.h"
#include "ui/unit1.h"

#include "platform/filesystem.h"
#include "support/modal.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace bildreigen;
using testing::Window;

namespace {
const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}
} // namespace

class TestForm1 : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_pictures; // a.jpg 1600 x 1200, B.JPG 3000 x 2000, c.png, notes.txt
    QString m_empty;    // only c.png
    QString m_broken;   // kaputt.jpg (text), then Urlaub.jpg (a folder), then z.jpg
    QString m_ten;      // ten pictures
    QString m_three;    // three pictures
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    QString makeFolder(const QString& name) { return testing::makeFolder(m_root.path(), name); }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_pictures = makeFolder(QStringLiteral("Bilder mit Ä"));
        testing::writeJpeg(m_pictures + "/a.jpg", QSize(1600, 1200), Qt::red);
        testing::writeJpeg(m_pictures + "/B.JPG", QSize(3000, 2000), Qt::blue);
        testing::writeBytes(m_pictures + "/c.png", "kein jpg");
        testing::writeBytes(m_pictures + "/notes.txt", "x");
        m_empty = makeFolder(QStringLiteral("leer"));
        testing::writeBytes(m_empty + "/c.png", "x");
        m_broken = makeFolder(QStringLiteral("kaputt"));
        testing::writeBytes(m_broken + "/kaputt.jpg", "Das ist kein Bild.");
        QDir(m_broken).mkdir(QStringLiteral("Urlaub.jpg"));
        testing::writeJpeg(m_broken + "/z.jpg", QSize(400, 300));
        const auto numbered = [](int n) {
            QStringList names;
            for (int i = 0; i < n; ++i)
                names << QStringLiteral("%1.jpg").arg(i);
            return names;
        };
        m_ten = testing::makeFolder(m_root.path(), QStringLiteral("zehn"), numbered(10));
        m_three = testing::makeFolder(m_root.path(), QStringLiteral("drei"), numbered(3));
    }
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    void startState() {
        Window w;
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Bildbetrachter"));
        QCOMPARE(w.form.size(), QSize(1200, 735));
        // At once, or from the event loop where the file system takes its time.
        QTRY_COMPARE(w.caption("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + QDir::currentPath());
        QCOMPARE(w.caption("AnzeigeOrdner"), QString());
        QCOMPARE(w.caption("ZeitSekunden"), QStringLiteral("Zeit in Sekunden"));
        QCOMPARE(w.caption("KeineBilder"), QStringLiteral("Keine Bilder im gewählten Verzeichnis!"));
        QCOMPARE(w.box()->size(), QSize(100, 100));
        QVERIFY(w.box()->picture().isEmpty());
        QVERIFY(!w.box()->stretch() && !w.box()->proportional());
        QCOMPARE(w.list()->count(), 0);
        QCOMPARE(w.form.displayWidth(), 800);
        for (const char* hidden : {"StartBildreigen", "StopBildreigen", "SchieberSekunden", "ZeitSekunden",
                                   "AnzeigeSekunden", "KeineBilder"})
            QVERIFY2(!w.visible(hidden), hidden);
        for (const char* shown :
             {"ListBoxDateien", "AnzeigeBild", "VerzeichnisOeffnen", "ProgrammEnde", "Loeschen", "Speichern", "Zufall",
              "Vollbild", "SuchFeld", "Suchen", "SuchFeldOrdner", "AnzeigeOrdner"})
            QVERIFY2(w.visible(shown), shown);
        QVERIFY(w.dialogs.calls.empty());
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("list") << "ListBoxDateien" << QRect(24, 32, 288, 448);
        QTest::newRow("display") << "AnzeigeBild" << QRect(328, 32, 100, 100);
        QTest::newRow("folder") << "VerzeichnisOeffnen" << QRect(24, 488, 40, 40);
        QTest::newRow("start") << "StartBildreigen" << QRect(112, 488, 40, 40);
        QTest::newRow("stop") << "StopBildreigen" << QRect(168, 488, 40, 40);
        QTest::newRow("exit") << "ProgrammEnde" << QRect(272, 488, 40, 40);
        QTest::newRow("delete") << "Loeschen" << QRect(24, 544, 40, 40);
        QTest::newRow("save") << "Speichern" << QRect(112, 544, 40, 40);
        QTest::newRow("random") << "Zufall" << QRect(168, 544, 40, 40);
        QTest::newRow("large view") << "Vollbild" << QRect(272, 544, 40, 40);
        QTest::newRow("slider") << "SchieberSekunden" << QRect(24, 608, 184, 28);
        QTest::newRow("search field") << "SuchFeld" << QRect(24, 690, 140, 30);
        QTest::newRow("search") << "Suchen" << QRect(184, 690, 30, 30);
        QTest::newRow("no pictures") << "KeineBilder" << QRect(421, 294, 511, 32);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        Window w;
        QCOMPARE(w.control(name.toLatin1().constData())->geometry(), geometry);
    }

    void hints_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::newRow("display") << "AnzeigeBild"
                                 << "Mausrad → Größe ändern\r\nRechte Maustaste: Öffnen mit ...";
        QTest::newRow("folder") << "VerzeichnisOeffnen"
                                << "Verzeichnis öffnen";
        QTest::newRow("start") << "StartBildreigen"
                               << "Bildreigen starten";
        QTest::newRow("stop") << "StopBildreigen"
                              << "Bildreigen stoppen";
        QTest::newRow("exit") << "ProgrammEnde"
                              << "Programm beenden";
        QTest::newRow("search") << "Suchen"
                                << "Suchen";
        QTest::newRow("delete") << "Loeschen"
                                << "Datei löschen";
        QTest::newRow("random") << "Zufall"
                                << "Zufälliges Bild";
        QTest::newRow("save") << "Speichern"
                              << "Datei speichern unter";
        QTest::newRow("large view") << "Vollbild"
                                    << "Bild im neuen Fenster";
    }
    void hints() {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        Window w;
        QWidget* control = w.control(name.toLatin1().constData());
        QCOMPARE(control->toolTip(), hint);
        if (qobject_cast<ImageButton*>(control))
            QCOMPARE(control->accessibleName(), hint);
    }

    // Names are text, never markup: a name that looks like markup is shown as it is, in the labels,
    // the delete question and the large view.
    void namesAreShownLiterally() {
        const QString folder = m_root.filePath(QStringLiteral("<i>Ordner<!--x"));
        const QString name = QStringLiteral("<b>Urlaub<!--geheim.jpg");
        QVERIFY(QDir().mkpath(folder));
        testing::writeJpeg(folder + QLatin1Char('/') + name, QSize(64, 48));
        const auto literal = [](const QLabel* label, const QString& text) {
            return label->text() == text && label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(text);
        };
        testing::CurrentDirectoryGuard cwd;
        QVERIFY(fs::setCurrentDirectory(folder)); // the window starts here
        testing::BasicWindow<QtDialogs> w;
        w.form.ShowScanResult(w.form.ScanPictures(QStringLiteral("*.jpg")));
        w.form.SuchFeldKeyPress(13); // Enter: the folder label shows the folder
        QVERIFY(literal(w.control<QLabel>("AnzeigeOrdner"), folder));
        QVERIFY(literal(w.control<QLabel>("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + folder));

        QString question;
        bool questionLiteral = false;
        testing::whenModalOpens([&](QWidget* modal) {
            for (const QLabel* label : modal->findChildren<QLabel*>())
                if (label->text().contains(QStringLiteral("Urlaub"))) {
                    question = label->text();
                    questionLiteral = literal(label, label->text());
                }
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        w.click("Loeschen");
        QCOMPARE(question, QStringLiteral("Datei ") + name + QStringLiteral(" löschen?"));
        QVERIFY(questionLiteral);

        w.click("Vollbild");
        QVERIFY(literal(w.form2.DateiName(), name));
    }

    // A folder whose path is longer than the system takes in one piece opens like any other, and
    // every path the window hands on is the whole one.
    void folderWithAVeryLongPath() {
        testing::CurrentDirectoryGuard cwd;
        QVERIFY(QDir::setCurrent(m_root.path()));
        const QByteArray part(200, 'p');
        for (int i = 0; i < 22; ++i) {
            QCOMPARE(::mkdir(part.constData(), 0755), 0);
            QCOMPARE(::chdir(part.constData()), 0);
        }
        testing::writeJpeg(QStringLiteral("a.jpg"), QSize(64, 48));
        const QString deep = fs::currentDirectory();
        QVERIFY(deep.size() > 4096);
        QVERIFY(QDir::setCurrent(m_root.path()));

        Window w;
        w.chooseFolder(deep);
        QVERIFY(w.dialogs.texts("message").isEmpty());
        QCOMPARE(fs::currentDirectory(), deep);
        QCOMPARE(w.caption("AnzeigeOrdner"), deep);
        QCOMPARE(w.form.PicturePath(0), deep + QStringLiteral("/a.jpg"));
        QCOMPARE(w.shown(), QSize(64, 48));
        QCOMPARE(w.box()->picture().sourcePath(), deep + QStringLiteral("/a.jpg"));

        QCOMPARE(::unlink("a.jpg"), 0);
        for (int i = 0; i < 22; ++i) {
            QCOMPARE(::chdir(".."), 0);
            QCOMPARE(::rmdir(part.constData()), 0);
        }
    }

    void folderWithPictures() {
        Window w;
        w.chooseFolder(m_pictures);
        QCOMPARE(w.dialogs.texts("directory"), QStringList{QStringLiteral("Wähle ein Verzeichnis")});
        QCOMPARE(canonical(QDir::currentPath()), canonical(m_pictures));
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "B.JPG"}));
        QCOMPARE(w.form.pictureNames(), (QStringList{"a.jpg", "B.JPG"}));
        QCOMPARE(w.form.picturePaths(), (QStringList{m_pictures + "/a.jpg", m_pictures + "/B.JPG"}));
        QCOMPARE(w.list()->itemIndex(), 0);
        QCOMPARE(w.box()->size(), QSize(800, 600));
        QVERIFY(w.box()->stretch() && w.box()->proportional());
        QCOMPARE(w.box()->picture().size(), QSize(1600, 1200));
        QCOMPARE(w.box()->drawnRect(), QRect(0, 0, 800, 600));
        QCOMPARE(w.caption("AnzeigeOrdner"), m_pictures);
        QCOMPARE(w.caption("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + m_pictures);
        for (const char* shown : {"StartBildreigen", "StopBildreigen", "AnzeigeSekunden", "AnzeigeOrdner"})
            QVERIFY2(w.visible(shown), shown);
        for (const char* hidden : {"SchieberSekunden", "ZeitSekunden", "KeineBilder"})
            QVERIFY2(!w.visible(hidden), hidden);
        QVERIFY(w.dialogs.texts("message").isEmpty());

        // The user picks the second entry: it shows, drawn 800 x 533.
        w.clickEntry(1);
        QCOMPARE(w.box()->picture().size(), QSize(3000, 2000));
        QCOMPARE(w.box()->drawnRect(), QRect(0, 0, 800, 533));
    }

    // A picture named at launch is decoded while the window is built, and it is the first and only
    // picture decoded before it shows: not the folder's first entry, not a second time for the box.
    void launchWithAPicture_data() {
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("throughALink"); // the folder named by a symbolic link to it
        QTest::newRow("first") << 0 << false;
        QTest::newRow("middle") << 5 << false;
        QTest::newRow("last") << 9 << false;
        QTest::newRow("middle, through a link") << 5 << true;
    }
    void launchWithAPicture() {
        QFETCH(int, entry);
        QFETCH(bool, throughALink);
        const QString name = QStringLiteral("%1.jpg").arg(entry);
        QString folder = m_ten;
        if (throughALink) {
            folder = m_root.filePath(QStringLiteral("zehn-verknuepft"));
            QVERIFY(QFile::exists(folder) || QFile::link(m_ten, folder));
        }
        Window w;
        std::mutex lock;
        QStringList fast; // files decoded for showing, in order
        w.session.loader().setDecodeFunction([&](const QString& path, const Picture::Decode& decode) {
            if (!decode.settled) {
                const std::lock_guard guard(lock);
                fast << QFileInfo(path).fileName();
            }
            return Picture::fromFile(path, decode);
        });
        // Patience enough for a loaded machine: the head start is what is looked at here.
        TForm1::DecodeAhead(w.session, folder + QLatin1Char('/') + name, std::chrono::seconds(10));
        // That file, and no other. In the program the window's event loop runs before the path is
        // opened: the head start's picture may have arrived meanwhile, with the loader gone idle.
        const auto decodedSoFar = [&] {
            const std::lock_guard guard(lock);
            return fast;
        };
        QTRY_COMPARE(decodedSoFar(), QStringList{name});
        QTRY_COMPARE(w.session.loader().pending(), 0);
        w.form.OpenPath(folder + QLatin1Char('/') + name);
        w.settle();
        QCOMPARE(w.list()->itemIndex(), entry);
        QCOMPARE(w.box()->picture().sourcePath(), folder + QLatin1Char('/') + name);
        QCOMPARE(QFileInfo(w.box()->picture().sourcePath()).fileName(), name);
        const std::lock_guard guard(lock);
        QVERIFY2(!fast.isEmpty() && fast.first() == name, qPrintable(fast.join(QLatin1Char(' '))));
        QCOMPARE(fast.count(name), 1);
        if (entry > 1)
            QVERIFY(!fast.contains(QStringLiteral("0.jpg")));
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }

    // A JPEG handed over under another of its extensions is shown and selected in its sorted place
    // among the folder's .jpg pictures; a later listing follows the mask again. A file that names
    // no JPEG is not shown, and the window says why.
    void aJpegHandedOverIsListedInItsPlace_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("place"); // -1: not listed
        QTest::newRow(".jpeg") << "b-urlaub.jpeg" << 1;
        QTest::newRow(".MPO") << "Kamera.MPO" << 2;
        QTest::newRow(".jpe, first") << "0.jpe" << 0;
        QTest::newRow(".png") << "b-bild.png" << -1;
    }
    void aJpegHandedOverIsListedInItsPlace() {
        QFETCH(QString, name);
        QFETCH(int, place);
        const QString folder = m_root.filePath(QStringLiteral("übergeben-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        testing::writeJpeg(folder + QStringLiteral("/a.jpg"), QSize(40, 30));
        testing::writeJpeg(folder + QStringLiteral("/c.jpg"), QSize(80, 60));
        const QSize handed(64, 48);
        if (place >= 0)
            testing::writeJpeg(folder + QLatin1Char('/') + name, handed);
        else
            QVERIFY(QImage(handed, QImage::Format_RGB32).save(folder + QLatin1Char('/') + name, "png"));
        Window w;
        w.form.OpenPath(folder + QLatin1Char('/') + name);
        w.settle();
        if (place < 0) {
            QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "c.jpg"}));
            QCOMPARE(w.dialogs.texts("message").size(), 1);
            QVERIFY(w.dialogs.texts("message").constFirst().startsWith(
                QStringLiteral("„%1“ wird nicht gezeigt").arg(name)));
            return;
        }
        QCOMPARE(w.list()->count(), 3);
        QCOMPARE(w.list()->entry(place), name);
        QCOMPARE(w.list()->itemIndex(), place);
        QCOMPARE(w.shown(), handed);
        QVERIFY(w.dialogs.texts("message").isEmpty());
        w.click("Suchen"); // the whole folder again, by the mask
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "c.jpg"}));
    }

    // A picture named at launch in a folder of many names (whose listing takes a while) is shown
    // while the folder is still being listed, and the listing then selects it; a file that is no
    // picture is reported once, although it is asked for twice (ahead, and when selected).
    void launchPictureShowsBeforeItsFolderIsListed_data() {
        QTest::addColumn<bool>("picture");
        QTest::newRow("picture") << true;
        QTest::newRow("no picture") << false;
    }
    void launchPictureShowsBeforeItsFolderIsListed() {
        QFETCH(bool, picture);
        const QString folder = makeFolder(QStringLiteral("viele-%1").arg(picture));
        const QString target = folder + QStringLiteral("/bild-30000.jpg");
        if (picture)
            testing::writeJpeg(target, QSize(64, 48), Qt::red);
        else
            testing::writeBytes(target, "Das ist kein Bild.");
        const QString one = folder + QStringLiteral("/eins.jpg");
        testing::writeJpeg(one, QSize(64, 48));
        for (int i = 0; i < 60000; ++i) {
            const QString name = folder + QStringLiteral("/bild-%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            if (i != 30000)
                QVERIFY(::link(QFile::encodeName(one).constData(), QFile::encodeName(name).constData()) == 0);
        }
        Window w;
        bool shownBeforeListed = false;
        connect(&w.session.loader(), &PictureLoader::decoded, &w.form,
                [&] { shownBeforeListed |= w.box()->picture().sourcePath() == target && w.list()->count() == 0; });
        TForm1::DecodeAhead(w.session, target);
        w.form.OpenPath(target);
        w.settle();
        QCOMPARE(w.list()->count(), 60001);
        QCOMPARE(w.list()->entry(w.list()->itemIndex()), QStringLiteral("bild-30000.jpg"));
        if (picture) {
            QCOMPARE(w.box()->picture().sourcePath(), target);
            QVERIFY(shownBeforeListed);
            QVERIFY(w.dialogs.texts("message").isEmpty());
        } else {
            QVERIFY(w.box()->picture().isEmpty());
            QCOMPARE(w.dialogs.texts("message"), QStringList{QStringLiteral("Falsches Bildformat!")});
        }
    }

    // A folder without pictures chosen while the last folder's pictures are still being decoded:
    // once those are in, nothing more is decoded, least of all the last folder's names in the new
    // folder (the list keeps them for the next scan, but nothing is shown).
    void emptyFolderDecodesNothingMore() {
        Window w;
        std::mutex lock;
        QStringList decoded;
        w.session.loader().setDecodeFunction([&](const QString& path, const Picture::Decode& decode) {
            {
                const std::lock_guard guard(lock);
                decoded << path;
            }
            QThread::msleep(30);
            return Picture::fromFile(path, decode);
        });
        QVERIFY(w.form.OpenFolder(m_ten));
        QVERIFY(w.form.OpenFolder(m_empty));
        w.settle();
        QTest::qWait(100);
        w.settle();
        QCOMPARE(w.list()->count(), 0);
        const std::lock_guard guard(lock);
        for (const QString& path : std::as_const(decoded))
            QVERIFY2(path.startsWith(m_ten + QLatin1Char('/')), qPrintable(path));
    }

    void thenFolderWithoutPictures() {
        Window w;
        w.chooseFolder(m_pictures);
        w.chooseFolder(m_empty);
        QCOMPARE(w.list()->count(), 0);
        QCOMPARE(w.list()->itemIndex(), -1);
        QVERIFY(w.visible("KeineBilder"));
        QVERIFY(w.box()->picture().isEmpty());
        QCOMPARE(w.box()->size(), QSize(800, 600));
        for (const char* hidden : {"StartBildreigen", "StopBildreigen", "AnzeigeSekunden", "ZeitSekunden",
                                   "AnzeigeOrdner", "SchieberSekunden"})
            QVERIFY2(!w.visible(hidden), hidden);
        QCOMPARE(w.caption("AnzeigeOrdner"), m_pictures);
        QCOMPARE(w.caption("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + m_pictures);
        // The names are the list's: none listed, none left to pick at random or hand on.
        QCOMPARE(w.form.pictureNames(), QStringList());
        QCOMPARE(w.form.picturePaths().size(), 0);
        QCOMPARE(canonical(QDir::currentPath()), canonical(m_empty));
        QVERIFY(w.dialogs.texts("message").isEmpty());

        // Pictures again: the list fills, the folder label takes the new folder but stays hidden.
        w.chooseFolder(m_three);
        QCOMPARE(w.list()->count(), 3);
        QVERIFY(!w.visible("KeineBilder"));
        QVERIFY(w.visible("StartBildreigen"));
        QCOMPARE(w.caption("AnzeigeOrdner"), m_three);
        QVERIFY(!w.visible("AnzeigeOrdner"));
    }

    void cancelChangesNothing() {
        Window w;
        w.chooseFolder(m_pictures);
        w.clickEntry(1);
        const auto generation = w.box()->picture().generation();
        QDir::setCurrent(m_root.path());
        w.chooseFolder(std::nullopt);
        QCOMPARE(w.list()->entries(), (QStringList{"a.jpg", "B.JPG"}));
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.box()->picture().generation(), generation);
        QCOMPARE(w.caption("AnzeigeOrdner"), m_pictures);
        QCOMPARE(QDir::currentPath(), m_root.path());
    }

    // A folder that cannot be made current is reported; the window keeps what it showed.
    void unusableFolder() {
        Window w;
        w.chooseFolder(m_pictures);
        w.chooseFolder(m_root.filePath(QStringLiteral("gibt es nicht")));
        QCOMPARE(w.dialogs.texts("message"),
                 QStringList{QStringLiteral("Das Verzeichnis kann nicht geöffnet werden!")});
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.caption("AnzeigeOrdner"), m_pictures);
        QCOMPARE(canonical(QDir::currentPath()), canonical(m_pictures));
        QCOMPARE(w.box()->picture().size(), QSize(1600, 1200));
    }

    // Selecting by code loads once: a broken first file is reported exactly once.
    void brokenFirstPicture() {
        Window w;
        w.chooseFolder(m_broken);
        QCOMPARE(w.list()->entries(), (QStringList{"kaputt.jpg", "Urlaub.jpg", "z.jpg"}));
        QCOMPARE(w.dialogs.texts("message"), QStringList{kWrongFormat});
        QCOMPARE(w.list()->itemIndex(), 0);
        QVERIFY(w.visible("StartBildreigen") && w.visible("StopBildreigen"));
        QVERIFY(w.box()->picture().isEmpty());

        // A good picture, then a folder named like a picture: the good one stays on screen.
        w.clickEntry(2);
        QCOMPARE(w.box()->picture().size(), QSize(400, 300));
        w.clickEntry(1);
        QCOMPARE(w.dialogs.texts("message"), (QStringList{kWrongFormat, kWrongFormat}));
        QCOMPARE(w.list()->itemIndex(), 1);
        QCOMPARE(w.box()->picture().size(), QSize(400, 300));
        QCOMPARE(w.box()->drawnRect(), QRect(0, 0, 800, 600));
    }

    void clickIntoEmptyListDoesNothing() {
        Window w;
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(w.dialogs.calls.empty());
    }

    // The user cannot clear the selection: a click beside the names, a Ctrl+click and Ctrl+Space
    // on the selected entry leave it, and no message appears.
    void selectionCannotBeClearedByTheUser_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("click below the last name") << 0;
        QTest::newRow("Ctrl+click on the selected entry") << 1;
        QTest::newRow("Ctrl+Space on the selected entry") << 2;
    }
    void selectionCannotBeClearedByTheUser() {
        QFETCH(int, how);
        Window w;
        w.chooseFolder(m_three);
        w.clickEntry(1);
        FileList* list = w.list();
        const QRect selected = list->visualRect(list->model()->index(1, 0));
        if (how == 0) {
            const QPoint below(20, list->visualRect(list->model()->index(2, 0)).bottom() + 20);
            QVERIFY(!list->indexAt(below).isValid());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
        } else if (how == 1) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, selected.center());
        } else {
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        }
        w.settle();
        QCOMPARE(list->itemIndex(), 1);
        QVERIFY(w.dialogs.texts("message").isEmpty());
        // Delete and the large view still act on the selected entry.
        QCOMPARE(w.form.SelectedEntry(), QStringLiteral("1.jpg"));
    }

    void zoom_data() {
        QTest::addColumn<bool>("scanFirst");
        QTest::addColumn<int>("downs");
        QTest::addColumn<int>("ups");
        QTest::addColumn<int>("width");
        QTest::newRow("down three") << true << 3 << 0 << 770;
        QTest::newRow("down to the floor") << true << 60 << 0 << 200;
        QTest::newRow("stays at the floor") << true << 70 << 0 << 200;
        QTest::newRow("up at 800 stays") << true << 0 << 1 << 800;
        QTest::newRow("down five, up two") << true << 5 << 2 << 770;
        QTest::newRow("floor, then up") << true << 70 << 1 << 210;
        QTest::newRow("before a scan, down keeps 100") << false << 1 << 0 << 100;
        QTest::newRow("before a scan, up grows to 110") << false << 0 << 1 << 110;
    }
    void zoom() {
        QFETCH(bool, scanFirst);
        QFETCH(int, downs);
        QFETCH(int, ups);
        QFETCH(int, width);
        Window w;
        if (scanFirst)
            w.chooseFolder(m_pictures);
        w.wheel(-downs);
        w.wheel(ups);
        QCOMPARE(w.box()->width(), width);
        QCOMPARE(w.box()->height(), scanFirst ? 600 : 100);
        QCOMPARE(w.form.displayWidth(), width);
    }

    // Zoomed before any folder: a scan gives the box 800 x 600 but keeps the zoomed width in mind.
    void zoomBeforeTheFirstScan() {
        Window w;
        w.wheel(1);
        w.chooseFolder(m_pictures);
        QCOMPARE(w.box()->size(), QSize(800, 600));
        QCOMPARE(w.form.displayWidth(), 110);
    }

    void zoomLastsUntilTheNextScan() {
        Window w;
        w.chooseFolder(m_pictures);
        w.wheel(-30); // 500 wide
        QCOMPARE(w.box()->drawnRect(), QRect(0, 0, 500, 375));
        w.clickEntry(1);
        QCOMPARE(w.box()->width(), 500);
        QCOMPARE(w.box()->drawnRect(), QRect(0, 0, 500, 333));
        w.chooseFolder(m_pictures);
        QCOMPARE(w.box()->size(), QSize(800, 600));
        QCOMPARE(w.form.displayWidth(), 500);
    }

    void laterScanCutsTheLists() {
        Window w;
        w.chooseFolder(m_ten);
        QCOMPARE(w.form.pictureNames().size(), 10);
        w.chooseFolder(m_three);
        QCOMPARE(w.form.pictureNames(), (QStringList{"0.jpg", "1.jpg", "2.jpg"}));
        QCOMPARE(w.form.picturePaths().size(), 3);
    }

    // The exit button asks; only Yes ends the event loop.
    void exitConfirmation_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("Yes ends") << true << 0;
        QTest::newRow("No keeps running") << false << 42;
    }
    void exitConfirmation() {
        QFETCH(bool, answer);
        QFETCH(int, exitCode);
        Window w;
        w.dialogs.confirmAnswers.push_back(answer);
        QTimer::singleShot(0, &w.form, [&w] {
            QTest::mouseClick(w.control("ProgrammEnde"), Qt::LeftButton);
            // Runs only if the click did not end the loop.
            QTimer::singleShot(0, &w.form, [] { QCoreApplication::exit(42); });
        });
        QCOMPARE(QCoreApplication::exec(), exitCode);
        QCOMPARE(w.dialogs.texts("confirm"), QStringList{QStringLiteral("Programm beenden?")});
    }

    void closingTheWindowEndsWithoutQuestion() {
        Window w;
        w.form.show();
        QTimer::singleShot(0, &w.form, [&w] {
            w.form.close();
            QTimer::singleShot(0, &w.form, [] { QCoreApplication::exit(42); });
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(w.dialogs.calls.empty());
    }
};

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
