// Hostile and unusual files through the real window: every action either shows a picture or gives
// the message or error report it is meant to give. No crash, no hang, no memory kept, no file lost.

#include "core/confineddecoder.h"
#include "core/jpegdecoder.h"
#include "photos/photo.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::Window;

namespace {

const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");

// A file that cannot be opened gives the same empty array as an empty file, so a caller that needs
// to tell them apart has to check for itself.
QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Encodes in memory, so the bytes can be cut or given an orientation before they reach the disk.
// The upper left quarter differs in colour from the rest; at 1 x 10000 half the width is 0, so
// that rectangle is empty and the picture stays plain.
QByteArray jpegBytes(QSize size, int quality = 90, bool progressive = false, bool grey = false) {
    QImage image(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    // The painter is a temporary and ends with this statement; the image must not be under a
    // painter any more when it is encoded.
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height() / 2, QColor(30, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Used instead of QImage::save() because only the writer offers the progressive setting.
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// The format is named by the caller, as a buffer has no file extension from which Qt could choose
// one.
QByteArray otherFormat(const char* format) {
    QImage image(QSize(32, 24), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Waits for the tool to finish. A missing tool and a non-zero exit both give false, which
// folderWith() turns into an empty path, so the row fails as a file that could not be made instead
// of being skipped.
bool convertTool(const QStringList& args) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("convert"), args) == 0;
}

} // namespace

// Most tests take a new folder from folderWith(), open it in a window of their own and compare
// both the dialogs and the files on disk. The decoder is installed once for the whole run and
// shared by all of them.
class TestHostileFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<testing::CurrentDirectoryGuard> m_cwd;
    // Counts the folders made so far. It keeps their names apart (f1, f2 and so on) and also
    // numbers the copy that everyActionCopes() saves, so each row starts with a target that does
    // not exist yet.
    int m_folders = 0;
    // Stays null in an instrumented build, where no decoder is installed; cleanupTestCase()
    // therefore tests it first.
    std::unique_ptr<bildreigen::ConfinedDecoder> m_confined;

    // A folder with a good picture first and the hostile entry `name` second.
    QString folderWith(const QString& name, const std::function<bool(const QString&)>& make) {
        // Returns the folder, or an empty string when make reports failure, which the caller has
        // to check. The good picture is called a-gut.jpg so that it sorts before names starting
        // with b and becomes entry 0.
        const QString folder = m_root.filePath(QStringLiteral("f%1").arg(++m_folders));
        QDir().mkpath(folder);
        testing::writeJpeg(folder + QStringLiteral("/a-gut.jpg"), QSize(64, 48));
        if (!make(folder + QLatin1Char('/') + name))
            return {};
        return folder;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
#ifndef BILDREIGEN_INSTRUMENTED
        // Hostile files go where the program sends them: to confined helpers.
        m_confined = std::make_unique<bildreigen::ConfinedDecoder>(
            bildreigen::ConfinedDecoder::Options{QStringLiteral(BILDREIGEN_TEST_DECODER)});
        // Comes before the installation: if the helpers do not start, the check returns here and
        // the decoder is not put in place.
        QVERIFY(m_confined->waitForHelpers());
        bildreigen::jpeg::installDecoder(m_confined.get());
#endif
    }
    void cleanupTestCase() {
        // Uninstalled before it is shut down, so that no new decode is handed to a decoder whose
        // helpers are stopping.
        bildreigen::jpeg::installDecoder(nullptr);
        // As in the program: a decode on a loader thread of a window gone may still be on its way,
        // so the decoder stops its helpers but is never deleted.
        if (m_confined) {
            m_confined->shutDown();
            (void)m_confined.release();
        }
    }
    void init() {
        m_cwd.emplace();
    }
    void cleanup() {
        m_cwd.reset();
    }

    // Each kind of file with what it must come to: shown upright at its size, or "Falsches
    // Bildformat!" on the display and the error report (with this text) in the large view.
    void everyActionCopes_data() {
        // The kind is both the row's name and the key by which the test picks the way to make the
        // file, so a new row normally needs a branch there too; without one it gets an ordinary
        // photo.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("shown"); // invalid: not shown
        QTest::addColumn<QString>("report");
        const QString unreadable = QStringLiteral("Die Datei „b-hostile.jpg“ ist kein lesbares Bild.");
        const QString unopenable = QStringLiteral("Die Datei „b-hostile.jpg“ kann nicht geöffnet werden.");
        // A default QSize is -1 x -1 and not valid, and the test reads that as "cannot be shown".
        const QSize no;
        const auto row = [](const char* kind, QSize shown, const QString& report) {
            QTest::newRow(kind) << QString::fromLatin1(kind) << shown << report;
        };
        row("zero bytes", no, unreadable);
        row("text", no, unreadable);
        row("header only", no, unreadable);
        // Half a file still counts as readable: the picture must appear at the full size of 640 x
        // 480.
        row("cut mid-scan", QSize(640, 480), {});
        row("png named jpg", no, unreadable);
        row("gif named jpg", no, unreadable);
        // The claimed sizes must end in a refusal: 65500 x 65500 is about 4.29 billion pixels,
        // some 17 GB at four bytes each, and 20000 x 20000 still takes 1.6 GB.
        row("claims 65500 x 65500", no, unreadable);
        row("progressive claiming 30000 x 30000", no, unreadable);
        row("progressive claiming 20000 x 20000", no, unreadable);
        row("2,000 scans", no, unreadable);
        row("progressive", QSize(640, 480), {});
        row("greyscale", QSize(640, 480), {});
        row("cmyk", QSize(64, 48), {});
        row("4:4:4", QSize(64, 48), {});
        row("1 x 10000", QSize(1, 10000), {});
        row("10000 x 1", QSize(10000, 1), {});
        row("folder", no, unopenable);
        row("named pipe", no, unopenable);
        row("link to a device", no, unopenable);
        row("very long name", QSize(640, 480), {});
        row("gone after listing", no, unopenable);
        // Orientations 5 to 8 turn the picture by a quarter, so the 640 x 480 photo must be shown
        // as 480 x 640; 1 to 4 keep the sides.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const QByteArray kind = "orientation " + QByteArray::number(orientation);
            QTest::newRow(kind.constData())
                << QString::fromLatin1(kind) << (orientation >= 5 ? QSize(480, 640) : QSize(640, 480)) << QString();
        }
    }
    // Makes the row's file, then takes one window through display, slideshow, random choice, large
    // view and saving. The steps build on each other: each relies on the selection the one before
    // left or sets its own first.
    void everyActionCopes() {
        QFETCH(QString, kind);
        QFETCH(QSize, shown);
        QFETCH(QString, report);
        const bool readable = shown.isValid();
        const QByteArray photo = jpegBytes(QSize(640, 480));
        // The expected reports quote this name. The long one replaces it only for a readable file,
        // whose report is empty.
        QString name = QStringLiteral("b-hostile.jpg");
        if (kind == QLatin1String("very long name"))
            name = QString(247, QLatin1Char('b')) + QStringLiteral(".jpg"); // 251 bytes, near the 255 limit
        // Turns bytes into a maker for folderWith(). The inner lambda holds its own copy, because
        // the array passed in is often a temporary that is gone by the time the maker runs.
        const auto write = [](const QByteArray& bytes) {
            return [bytes](const QString& path) {
                testing::writeBytes(path, bytes);
                return true;
            };
        };
        // Kinds without a branch of their own, "very long name" and "gone after listing", fall
        // through to the last else and get the ordinary photo.
        std::function<bool(const QString&)> make;
        if (kind == QLatin1String("zero bytes"))
            make = write({});
        else if (kind == QLatin1String("text"))
            make = write("Das ist kein Bild.");
        else if (kind == QLatin1String("header only"))
            make = write(testing::jpegHeaderOnly());
        else if (kind == QLatin1String("cut mid-scan"))
            make = write(photo.left(photo.size() / 2));
        else if (kind == QLatin1String("png named jpg"))
            make = write(otherFormat("png"));
        else if (kind == QLatin1String("gif named jpg"))
            make = write(otherFormat("gif"));
        else if (kind == QLatin1String("claims 65500 x 65500"))
            make = write(testing::jpegClaimingSize(QSize(65500, 65500), false));
        else if (kind == QLatin1String("progressive claiming 30000 x 30000"))
            make = write(testing::jpegClaimingSize(QSize(30000, 30000), true));
        else if (kind == QLatin1String("progressive claiming 20000 x 20000"))
            make = write(testing::jpegClaimingSize(QSize(20000, 20000), true));
        else if (kind == QLatin1String("2,000 scans"))
            make = write(testing::jpegWithScans(2000));
        else if (kind == QLatin1String("progressive"))
            make = write(jpegBytes(QSize(640, 480), 90, true));
        else if (kind == QLatin1String("greyscale"))
            make = write(jpegBytes(QSize(640, 480), 90, false, true));
        else if (kind == QLatin1String("cmyk"))
            make = [](const QString& path) {
                // The output path comes last, and its .jpg ending tells the tool which format to
                // write.
                return convertTool({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:orange"),
                                    QStringLiteral("-colorspace"), QStringLiteral("CMYK"), path});
            };
        else if (kind == QLatin1String("4:4:4"))
            make = [](const QString& path) {
                // A sampling factor of 1x1 keeps the colour channels at full resolution, which is
                // what 4:4:4 means.
                return convertTool({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("gradient:"),
                                    QStringLiteral("-sampling-factor"), QStringLiteral("1x1"), path});
            };
        else if (kind.startsWith(QLatin1String("orientation ")))
            make = write(testing::withExifOrientation(photo, kind.back().digitValue()));
        else if (kind == QLatin1String("1 x 10000"))
            make = write(jpegBytes(QSize(1, 10000)));
        else if (kind == QLatin1String("10000 x 1"))
            make = write(jpegBytes(QSize(10000, 1)));
        else if (kind == QLatin1String("folder"))
            make = [](const QString& path) { return QDir().mkpath(path); };
        else if (kind == QLatin1String("named pipe"))
            make = [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; };
        else if (kind == QLatin1String("link to a device"))
            make = [](const QString& path) { return ::symlink("/dev/zero", QFile::encodeName(path).constData()) == 0; };
        else
            make = write(photo);
        const QString folder = folderWith(name, make);
        QVERIFY2(!folder.isEmpty(), "the hostile file could not be made");
        const QString hostile = folder + QLatin1Char('/') + name;
        // Only regular files are read. Opening the named pipe would wait for a writer, and the
        // link to /dev/zero would deliver bytes without end.
        const QByteArray bytesBefore = QFileInfo(hostile).isFile() ? contents(hostile) : QByteArray();
        // Measured before the window exists, so the growth compared at the end includes the window
        // itself as well as the pictures.
        const double memoryBefore = testing::residentMiB("VmRSS:");

        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", name}));
        // 64 x 48 is a-gut.jpg, shown on choosing the folder. The list is checked before the next
        // step removes the file in the "gone after listing" row, as that row needs an entry whose
        // file has vanished.
        QCOMPARE(w.shown(), QSize(64, 48));
        if (kind == QLatin1String("gone after listing"))
            QVERIFY(QFile::remove(hostile));

        // Every action that selects entry 1 shows it, or says "Falsches Bildformat!" once and keeps
        // the picture it had; one that selects entry 0 shows that one.
        const auto check = [&](const std::function<void()>& action, const char* what) {
            // Earlier messages stay in the record, so the count is taken first and only the
            // difference belongs to this action.
            const qsizetype messages = w.dialogs.texts("message").size();
            const QString before = w.box()->picture().sourcePath();
            action();
            // Read after the action, since the slideshow and the random choice pick the entry
            // themselves. Which outcome is right depends on where they landed.
            const int selected = w.list()->itemIndex();
            const qsizetype reported = w.dialogs.texts("message").size() - messages;
            const QString expected = folder + QLatin1Char('/') + w.list()->entry(selected);
            if (selected == 1 && !readable) {
                QVERIFY2(reported == 1 &&
                             w.dialogs.texts("message").constLast() == QStringLiteral("Falsches Bildformat!"),
                         what);
                // The selection moves on to the unreadable entry, but the display must keep the
                // picture it had before the action.
                QVERIFY2(w.box()->picture().sourcePath() == before, what);
            } else {
                QVERIFY2(reported == 0, what);
                QVERIFY2(w.box()->picture().sourcePath() == expected, what);
                if (selected == 1)
                    QVERIFY2(w.shown() == shown, what);
            }
        };
        // A failed check inside the lambda returns from the lambda only, so currentTestFailed() is
        // asked after the call to leave the test itself.
        check([&] { w.clickEntry(1); }, "display");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w.list()->itemIndex(), 1);
        // Puts the selection back to the first entry, so that the slideshow's one step ends on
        // entry 1.
        w.session.setCurrent(0);
        check(
            [&] {
                w.click("StartBildreigen"); // the slideshow's first step goes onto it
                w.click("StopBildreigen");
            },
            "slideshow step");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w.list()->itemIndex(), 1);
        // A fixed seed makes the six choices the same on every run. They may fall on either entry,
        // and check() handles both.
        w.form.seedRandomGenerator(3);
        for (int i = 0; i < 6 && !QTest::currentTestFailed(); ++i)
            check([&] { w.click("Zufall"); }, "random");
        if (QTest::currentTestFailed())
            return;

        w.session.setCurrent(1); // the large view: shown, or the error report
        // The large view reports through "error", not "message", so it needs a count of its own:
        // unchanged for a readable file, exactly one more otherwise.
        const qsizetype errors = w.dialogs.texts("error").size();
        w.click("Vollbild");
        if (report.isEmpty()) {
            QCOMPARE(w.dialogs.texts("error").size(), errors);
            // A name longer than the window has room for is shortened on screen and whole in its tool
            // tip and for screen readers.
            const QLabel* caption = w.form2.DateiName();
            QCOMPARE(caption->text() == name ? name : caption->accessibleName(), name);
            QCOMPARE(w.form2.BildZeigen()->picture().size(), shown);
        } else {
            QCOMPARE(w.dialogs.texts("error").size(), errors + 1);
            QVERIFY2(w.dialogs.texts("error").constLast().startsWith(report + QStringLiteral("\n\n")),
                     qPrintable(w.dialogs.texts("error").constLast()));
        }

        // Save-as writes the selected entry's picture; where that cannot be read, not the picture
        // still on screen: nothing is written, and the user is told.
        w.clickEntry(0);
        // Lets the good picture arrive before the other entry is selected. For an unreadable file
        // a-gut.jpg is then still on screen while entry 1 is selected, the case in which saving
        // must not write the wrong picture.
        w.settle();
        w.clickEntry(1);
        w.settle();
        const QString copy = m_root.filePath(QStringLiteral("kopie-%1.png").arg(m_folders));
        // The answer has to be queued before the click, because the dialog is answered while the
        // click is being handled.
        w.dialogs.saveAnswers.push_back(copy);
        const qsizetype errorsBeforeSave = w.dialogs.texts("error").size();
        w.click("Speichern");
        // Declining to save is a message to the user, not an error, so this count must not change
        // for any kind of file.
        QCOMPARE(w.dialogs.texts("error").size(), errorsBeforeSave);
        QCOMPARE(QFile::exists(copy), readable);
        if (!readable)
            QCOMPARE(w.dialogs.texts("message").constLast(),
                     QStringLiteral("„%1“ ist nicht geladen, darum wird nichts gespeichert.").arg(name));

        // Nothing on disk was touched, and nothing large stays behind.
        QCOMPARE(contents(folder + QStringLiteral("/a-gut.jpg")).isEmpty(), false);
        if (QFileInfo(hostile).isFile())
            QCOMPARE(contents(hostile), bytesBefore);
        // The 150 MiB leave room for the window and ordinary caches, but not for a picture of a
        // claimed size: 20000 x 20000 at four bytes is about 1526 MiB.
        QVERIFY2(testing::residentMiB("VmRSS:") - memoryBefore < 150,
                 qPrintable(QStringLiteral("%1 MiB more").arg(testing::residentMiB("VmRSS:") - memoryBefore)));
    }

    // A name that is not UTF-8 is listed with its bytes kept: shown, and deleted, is that file.
    void nameThatIsNotUtf8() {
        const QString folder = folderWith(QStringLiteral("b.jpg"), [](const QString& path) {
            testing::writeJpeg(path, QSize(8, 8));
            return true;
        });
        // The byte fc is ü in Latin-1 but cannot occur in UTF-8, so the name has no regular
        // decoding.
        const QByteArray latin1 = QFile::encodeName(folder) + "/M\xfcll.jpg";
        // Written under a plain name and then renamed with the raw bytes, as a name given as
        // QString would be encoded as UTF-8 on its way to the disk.
        testing::writeJpeg(folder + QStringLiteral("/probe.jpg"), QSize(24, 16));
        QVERIFY(::rename(QFile::encodeName(folder + QStringLiteral("/probe.jpg")).constData(), latin1.constData()) ==
                0);
        // The undecodable byte is kept as a lone low surrogate: 0xDC00 + 0xFC = 0xDCFC. No valid
        // UTF-8 name decodes to one, so it can be turned back into the same byte.
        const QString listed = QStringLiteral("M") + QChar(0xDCFC) + QStringLiteral("ll.jpg");
        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", "b.jpg", listed}));
        w.clickEntry(2);
        QTRY_COMPARE(w.box()->picture().size(), QSize(24, 16));
        // Encoding the listed name again must give the raw byte fc, or the picture would come from
        // another path than the one on disk.
        QCOMPARE(bildreigen::files::encodeName(w.box()->picture().sourcePath()), latin1);
        QVERIFY(w.dialogs.texts("message").isEmpty());
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        // Asks the system with the raw bytes, so the result does not depend on the encoding under
        // test.
        QVERIFY(::access(latin1.constData(), F_OK) != 0);
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", "b.jpg"}));
    }

    // A folder path longer than the system takes in one piece, and a file name in Latin-1, as the
    // command line gives them: the folder opens and the very file is shown.
    void longPathAndLatin1NameFromOutside() {
        // Builds the path one level at a time by relative names, because the whole path is too
        // long for a single call. 23 levels of 200 bytes and a slash come to 4623 bytes, above the
        // 4096 checked below. An empty result means a level could not be entered.
        const QString deep = [this] {
            // Restores the working directory when the lambda ends, by either return.
            const testing::CurrentDirectoryGuard back;
            QDir::setCurrent(m_root.path());
            const QByteArray part(200, 'l');
            for (int i = 0; i < 23; ++i) {
                ::mkdir(part.constData(), 0755);
                if (::chdir(part.constData()) != 0)
                    return QString();
            }
            return bildreigen::files::currentDirectory();
        }();
        QVERIFY(bildreigen::files::encodeName(deep).size() > 4096);
        // The literal is split after df because the following e is a hex digit and would otherwise
        // be read as part of the escape.
        const QByteArray latin1 = bildreigen::files::encodeName(deep) + "/Gr\xfc\xdf"
                                                                        "e.jpg";
        {
            const testing::CurrentDirectoryGuard back;
            // From inside the folder the files can be written by short relative names; their full
            // paths would exceed the limit.
            QVERIFY(bildreigen::fs::setCurrentDirectory(deep));
            testing::writeJpeg(QStringLiteral("a.jpg"), QSize(40, 30));
            testing::writeJpeg(QStringLiteral("probe.jpg"), QSize(36, 20));
            QVERIFY(::rename("probe.jpg", "Gr\xfc\xdf"
                                          "e.jpg") == 0);
        }
        Window w;
        // Given a file, the window lists its folder and shows that very file, 36 x 20, although
        // a.jpg comes first. Given the folder further down, it shows a.jpg at 40 x 30.
        w.form.OpenPath(bildreigen::files::decodeName(latin1));
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.shown(), QSize(36, 20));
        QCOMPARE(bildreigen::files::encodeName(w.box()->picture().sourcePath()), latin1);
        w.form.OpenPath(deep);
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.shown(), QSize(40, 30));
        QVERIFY(w.dialogs.texts("message")
                    .isEmpty()); // Qt's own removal of the temporary folder stops at paths this long; rm walks them.
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_root.filePath(QString(200, 'l'))}),
                 0);
    }

    // --- Faults while writing or deleting: every file that was there stays whole ---------------

    void saveOntoAFullDisk() {
        // A small file system of its own where the test may mount one; else a file size limit
        // makes the write fail the same way, part of the way through. Both are undone however the
        // test ends.
        QTemporaryDir target;
        // Unmounts only what was really mounted. It is declared after the temporary folder and so
        // destroyed before it, which frees the folder before its removal.
        struct Mount {
            QByteArray path;
            bool mounted;
            ~Mount() {
                if (mounted)
                    ::umount(path.constData());
            }
        } mount{QFile::encodeName(target.path()), false};
        // Needs the right to mount and otherwise just leaves mounted false. It has to come before
        // ziel.png is written, or the mount would hide that file.
        mount.mounted = ::mount("tmpfs", mount.path.constData(), "tmpfs", 0, "size=64k") == 0;
        // The picture has to be large enough that its PNG fits neither into 64 KiB nor under the
        // 16 KiB limit; otherwise the save would succeed.
        const QString folder = folderWith(QStringLiteral("b.jpg"), [](const QString& path) {
            testing::writePhotoJpeg(path, QSize(1200, 900));
            return true;
        });
        const QString existing = target.filePath(QStringLiteral("ziel.png"));
        testing::writeBytes(existing, "das alte Bild");
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.dialogs.saveAnswers.push_back(existing);
        {
            // Lives in a block of its own around the click: the limit holds for the whole process
            // and must be lifted before anything else writes a file.
            struct FileSizeLimit {
                rlimit saved{};
                bool set = false;
                ~FileSizeLimit() {
                    if (set)
                        setrlimit(RLIMIT_FSIZE, &saved);
                }
            } limit;
            if (!mount.mounted) {
                // By default this signal ends the process when a write passes the limit; ignored,
                // it lets the write fail with an error the program can report.
                std::signal(SIGXFSZ, SIG_IGN);
                getrlimit(RLIMIT_FSIZE, &limit.saved);
                // Only the soft limit drops to 16384 bytes. The hard limit stays as it was, so the
                // destructor may raise the soft one again.
                const rlimit small{16 * 1024, limit.saved.rlim_max};
                limit.set = setrlimit(RLIMIT_FSIZE, &small) == 0;
            }
            w.click("Speichern");
        }
        QCOMPARE(w.dialogs.texts("error").size(), 1);
        QVERIFY(w.dialogs.texts("error").first().startsWith(
            QStringLiteral("Die Datei „ziel.png“ kann nicht geschrieben werden.")));
        // The failed save was aimed at an existing file, which must keep its old content instead
        // of being cut short or replaced.
        QCOMPARE(contents(existing), QByteArray("das alte Bild"));
        // Hidden files are listed too, so a partly written temporary file left beside the target
        // would be noticed.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ziel.png"});
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", "b.jpg"}));
    }

    // On Linux a file another program holds open can be deleted; the list says what happened.
    void deleteAFileHeldOpen() {
        const QString folder = folderWith(QStringLiteral("b.jpg"), [](const QString& path) {
            testing::writeJpeg(path, QSize(8, 8));
            return true;
        });
        QProcess holder;
        // As its standard input the file stays open in the child for as long as that runs; 30
        // seconds are more than the test needs.
        holder.setStandardInputFile(folder + QStringLiteral("/b.jpg"));
        holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // The child must be running before the deletion, or the file would not be held open at
        // that moment.
        QVERIFY(holder.waitForStarted());
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        // Ended before the checks, because a failing check returns at once and would leave the
        // child running.
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(w.list()->entries(), QStringList{"a-gut.jpg"});
        // Deleting takes away the name at once, even though the system keeps the data until the
        // last holder closes it, so the folder must already be without b.jpg.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"a-gut.jpg"});
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }
};

QTEST_MAIN(TestHostileFiles)
#include "tst_hostile.moc"
