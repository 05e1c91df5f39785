// Hostile and unusual files through the real window: every action either shows a picture or gives
// the message or error report it is meant to give. No crash, no hang, no memory kept, no file lost.

#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using testing::Window;

namespace {

const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");

QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray jpegBytes(QSize size, int quality = 90, bool progressive = false, bool grey = false) {
    QImage image(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height() / 2, QColor(30, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray otherFormat(const char* format) {
    QImage image(QSize(32, 24), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose frame header claims `size`, with the small picture's data behind it.
QByteArray claimingSize(QSize size) {
    QByteArray bytes = jpegBytes(QSize(16, 16));
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    bytes[sof + 5] = char(size.height() >> 8);
    bytes[sof + 6] = char(size.height() & 0xff);
    bytes[sof + 7] = char(size.width() >> 8);
    bytes[sof + 8] = char(size.width() & 0xff);
    return bytes;
}

bool convertTool(const QStringList& args) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("convert"), args) == 0;
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<testing::CurrentDirectoryGuard> m_cwd;
    int m_folders = 0;

    // A folder with a good picture first and the hostile entry `name` second.
    QString folderWith(const QString& name, const std::function<bool(const QString&)>& make) {
        const QString folder = m_root.filePath(QStringLiteral("f%1").arg(++m_folders));
        QDir().mkpath(folder);
        testing::writeJpeg(folder + QStringLiteral("/a-gut.jpg"), QSize(64, 48));
        if (!make(folder + QLatin1Char('/') + name))
            return {};
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    void everyActionCopes_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"zero bytes", "text", "header only", "cut mid-scan", "png named jpg", "gif named jpg",
                                 "claims 65500 x 65500", "progressive", "greyscale", "cmyk", "4:4:4", "1 x 10000",
                                 "10000 x 1", "folder", "very long name", "gone after listing"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const QByteArray kind = "orientation " + QByteArray::number(orientation);
            QTest::newRow(kind.constData()) << QString::fromLatin1(kind);
        }
    }
    void everyActionCopes() {
        QFETCH(QString, kind);
        const QByteArray photo = jpegBytes(QSize(640, 480));
        QString name = QStringLiteral("b-hostile.jpg");
        if (kind == QLatin1String("very long name"))
            name = QString(247, QLatin1Char('b')) + QStringLiteral(".jpg"); // 251 bytes, near the 255 limit
        const auto write = [](const QByteArray& bytes) {
            return [bytes](const QString& path) {
                testing::writeBytes(path, bytes);
                return true;
            };
        };
        std::function<bool(const QString&)> make;
        if (kind == QLatin1String("zero bytes"))
            make = write({});
        else if (kind == QLatin1String("text"))
            make = write("Das ist kein Bild.");
        else if (kind == QLatin1String("header only"))
            make = write(photo.left(photo.indexOf(QByteArray("\xff\xda", 2)) + 4));
        else if (kind == QLatin1String("cut mid-scan"))
            make = write(photo.left(photo.size() / 2));
        else if (kind == QLatin1String("png named jpg"))
            make = write(otherFormat("png"));
        else if (kind == QLatin1String("gif named jpg"))
            make = write(otherFormat("gif"));
        else if (kind == QLatin1String("claims 65500 x 65500"))
            make = write(claimingSize(QSize(65500, 65500)));
        else if (kind == QLatin1String("progressive"))
            make = write(jpegBytes(QSize(640, 480), 90, true));
        else if (kind == QLatin1String("greyscale"))
            make = write(jpegBytes(QSize(640, 480), 90, false, true));
        else if (kind == QLatin1String("cmyk"))
            make = [](const QString& path) {
                return convertTool({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:orange"),
                                    QStringLiteral("-colorspace"), QStringLiteral("CMYK"), path});
            };
        else if (kind == QLatin1String("4:4:4"))
            make = [](const QString& path) {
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
        else
            make = write(photo);
        const QString folder = folderWith(name, make);
        if (folder.isEmpty())
            QSKIP("ImageMagick's convert is needed to make this file");
        const QString hostile = folder + QLatin1Char('/') + name;
        const QByteArray bytesBefore = contents(hostile);
        const double memoryBefore = residentMiB();

        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", name}));
        QCOMPARE(w.shown(), QSize(64, 48));
        if (kind == QLatin1String("gone after listing"))
            QVERIFY(QFile::remove(hostile));

        // Each action either shows a picture (a new one on screen) or says "Falsches Bildformat!"
        // once and keeps the one it had.
        qsizetype messages = 0;
        std::uint64_t generation = 0;
        const auto before = [&] {
            messages = w.dialogs.texts("message").size();
            generation = w.box()->picture().generation();
        };
        const auto shownOrReported = [&] {
            const qsizetype reported = w.dialogs.texts("message").size() - messages;
            const bool changed = w.box()->picture().generation() != generation;
            return (reported == 0 && changed && !w.box()->picture().isEmpty()) || (reported == 1 && !changed);
        };
        before();
        w.clickEntry(1); // the display
        QVERIFY(shownOrReported());
        const bool readable = w.dialogs.texts("message").size() == messages;
        QCOMPARE(w.list()->itemIndex(), 1);
        if (kind.startsWith(QLatin1String("orientation "))) // shown upright
            QCOMPARE(w.shown(), kind.back().digitValue() >= 5 ? QSize(480, 640) : QSize(640, 480));

        w.list()->setItemIndex(0); // the slideshow's step onto it
        before();
        w.click("StartBildreigen");
        w.click("StopBildreigen");
        QCOMPARE(w.list()->itemIndex(), 1);
        QVERIFY(shownOrReported());
        QCOMPARE(w.dialogs.texts("message").size() == messages, readable);

        w.form.seedRandomGenerator(3); // the random picture, onto both entries
        for (int i = 0; i < 6; ++i) {
            before();
            w.click("Zufall");
            QVERIFY(shownOrReported());
        }

        w.list()->setItemIndex(1); // the large view: shown, or the error report
        const auto errors = w.dialogs.texts("error").size();
        w.click("Vollbild");
        QVERIFY((w.form2.isVisible() && w.form2.DateiName()->text() == name) ^
                (w.dialogs.texts("error").size() == errors + 1));

        // Save-as writes the picture held, or reports why it cannot.
        const QString copy = m_root.filePath(QStringLiteral("kopie-%1.png").arg(m_folders));
        w.dialogs.saveAnswers.push_back(copy);
        const auto errorsBeforeSave = w.dialogs.texts("error").size();
        w.click("Speichern");
        QVERIFY(QFile::exists(copy) ^ (w.dialogs.texts("error").size() == errorsBeforeSave + 1));

        // Nothing on disk was touched, and nothing large stays behind.
        QCOMPARE(contents(folder + QStringLiteral("/a-gut.jpg")).isEmpty(), false);
        if (kind != QLatin1String("gone after listing") && kind != QLatin1String("folder"))
            QCOMPARE(contents(hostile), bytesBefore);
        QVERIFY2(residentMiB() - memoryBefore < 150,
                 qPrintable(QStringLiteral("%1 MiB more").arg(residentMiB() - memoryBefore)));
    }

    // A name that is not UTF-8 is never listed, so nothing can show it mangled.
    void nameThatIsNotUtf8() {
        const QString folder = folderWith(QStringLiteral("b.jpg"), [](const QString& path) {
            testing::writeJpeg(path, QSize(8, 8));
            return true;
        });
        const QByteArray latin1 = QFile::encodeName(folder) + "/M\xfcll.jpg";
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", "b.jpg"}));
        ::unlink(latin1.constData());
    }

    // --- Faults while writing or deleting: every file that was there stays whole ---------------

    void saveOntoAFullDisk() {
        // A small file system of its own where the test may mount one; else a file size limit
        // makes the write fail the same way, part of the way through.
        QTemporaryDir target;
        const bool mounted =
            ::mount("tmpfs", QFile::encodeName(target.path()).constData(), "tmpfs", 0, "size=64k") == 0;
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

        rlimit saved{};
        if (!mounted) {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            const rlimit small{16 * 1024, saved.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
        }
        w.click("Speichern");
        if (!mounted)
            setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(w.dialogs.texts("error").size(), 1);
        QVERIFY(w.dialogs.texts("error").first().startsWith(
            QStringLiteral("Die Datei „ziel.png“ kann nicht geschrieben werden.")));
        QCOMPARE(contents(existing), QByteArray("das alte Bild"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ziel.png"});
        QCOMPARE(w.list()->entries(), (QStringList{"a-gut.jpg", "b.jpg"}));
        if (mounted)
            ::umount(QFile::encodeName(target.path()).constData());
    }

    // On Linux a file another program holds open can be deleted; the list says what happened.
    void deleteAFileHeldOpen() {
        const QString folder = folderWith(QStringLiteral("b.jpg"), [](const QString& path) {
            testing::writeJpeg(path, QSize(8, 8));
            return true;
        });
        QProcess holder;
        holder.setStandardInputFile(folder + QStringLiteral("/b.jpg"));
        holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        Window w;
        w.chooseFolder(folder);
        w.clickEntry(1);
        w.dialogs.confirmAnswers.push_back(true);
        w.click("Loeschen");
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(w.list()->entries(), QStringList{"a-gut.jpg"});
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"a-gut.jpg"});
        QVERIFY(w.dialogs.texts("message").isEmpty());
    }
};

QTEST_MAIN(TestHostileFiles)
#include "tst_hostile.moc"
