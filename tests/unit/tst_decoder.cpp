// The JPEG decoder's limits and the file access under it: hostile files are refused before they
// cost memory or time, pipes and devices are never waited on, paths of any length work.

#include "core/errors.h"
#include "core/jpegdecoder.h"
#include "core/jpegvariants.h"
#include "core/picture.h"
#include "photos/photo.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace bildreigen;

namespace {

// A small JPEG with `count` APP1 blocks of `bytes` each (at most 65533) right after its start
// marker: what a file stuffed with metadata looks like before its picture.
QByteArray withAppBlocks(int count, int bytes) {
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage(16, 16, QImage::Format_RGB32).save(&buffer, "JPEG");
    }
    QByteArray block;
    block.append(char(0xFF)).append(char(0xE1));
    block.append(char((bytes + 2) >> 8)).append(char((bytes + 2) & 0xFF));
    block.append(QByteArray(bytes, 'x'));
    QByteArray blocks;
    for (int i = 0; i < count; ++i)
        blocks += block;
    return jpeg.left(2) + blocks + jpeg.mid(2);
}

using testing::Scan;

// The scan scripts of progressive files as encoders write them, and some they could write.
std::vector<Scan> scanScript(const QString& name) {
    const std::vector<int> all{0, 1, 2};
    if (name == QLatin1String("libjpeg default")) // what jpeg_simple_progression() writes
        return {{all, 0, 0, 0, 1},  {{0}, 1, 5, 0, 2}, {{2}, 1, 63, 0, 1}, {{1}, 1, 63, 0, 1}, {{0}, 6, 63, 0, 2},
                {{0}, 1, 63, 2, 1}, {all, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0}, {{0}, 1, 63, 1, 0}};
    if (name == QLatin1String("DC per component"))
        return {{{0}, 0, 0, 0, 0},  {{1}, 0, 0, 0, 0},  {{2}, 0, 0, 0, 0},
                {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}};
    if (name == QLatin1String("DC by successive approximation"))
        return {{all, 0, 0, 0, 2},  {all, 0, 0, 2, 1},  {all, 0, 0, 1, 0},
                {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}};
    if (name == QLatin1String("luma AC before chroma DC"))
        return {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}, {{1}, 0, 0, 0, 0},
                {{2}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}};
    if (name == QLatin1String("DC last")) // six bits short at first, one more with each scan at the end
        return {{{0}, 0, 0, 0, 6},  {{1}, 0, 0, 0, 6},  {{2}, 0, 0, 0, 6}, {{0}, 1, 63, 0, 0},
                {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}, {all, 0, 0, 6, 5}, {all, 0, 0, 5, 4},
                {all, 0, 0, 4, 3},  {all, 0, 0, 3, 2},  {all, 0, 0, 2, 1}, {all, 0, 0, 1, 0}};
    return {};
}

} // namespace

class TestDecoder : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    jpeg::Result decodeBytes(const QByteArray& bytes, const jpeg::Request& request = {}) {
        const QString file = m_dir.filePath(QStringLiteral("probe.jpg"));
        testing::writeBytes(file, bytes);
        files::ReadOnlyFile input;
        if (!input.open(file))
            qFatal("cannot open the probe");
        return jpeg::decode(input, request);
    }

private slots:
    // The one statement of libjpeg's scaling rule is the one libjpeg follows: a decode at each
    // scale has the size it names, for odd sizes and the smallest pictures too.
    void scaledSizeIsLibjpegs_data() {
        QTest::addColumn<QSize>("stored");
        for (const QSize size : {QSize(1, 1), QSize(7, 9), QSize(17, 1), QSize(3001, 2001), QSize(641, 480)})
            QTest::newRow(qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()))) << size;
    }
    void scaledSizeIsLibjpegs() {
        QFETCH(QSize, stored);
        const QString file = m_dir.filePath(QStringLiteral("skaliert.jpg"));
        testing::writeJpeg(file, stored);
        for (const int denominator : {1, 2, 4, 8}) {
            files::ReadOnlyFile input;
            QVERIFY(input.open(file));
            jpeg::Request request;
            request.denominator = denominator;
            const jpeg::Result decoded = jpeg::decodeHere(input, request);
            QCOMPARE(int(decoded.status), int(jpeg::Status::Decoded));
            const jpeg::engine::Size rule = jpeg::engine::scaledSize({stored.width(), stored.height()}, denominator);
            QCOMPARE(decoded.image.size(), QSize(rule.width, rule.height));
        }
    }

    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each file is refused (or read) for what it is; none costs more than a little memory.
    void budgets_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("progressive claiming 30000 x 30000")
            << testing::jpegClaimingSize(QSize(30000, 30000), true) << int(jpeg::Status::OverBudget);
        QTest::newRow("progressive claiming 20000 x 20000")
            << testing::jpegClaimingSize(QSize(20000, 20000), true) << int(jpeg::Status::OverBudget);
        QTest::newRow("2,000 scans") << testing::jpegWithScans(2000) << int(jpeg::Status::OverBudget);
        QTest::newRow("400 scans: still a picture") << testing::jpegWithScans(400) << int(jpeg::Status::Decoded);
        QTest::newRow("header without picture data") << testing::jpegHeaderOnly() << int(jpeg::Status::Unreadable);
        QTest::newRow("text") << QByteArray("Das ist kein Bild.") << int(jpeg::Status::Unreadable);
        QTest::newRow("1 MiB of metadata: still a picture") << withAppBlocks(16, 65533) << int(jpeg::Status::Decoded);
        QTest::newRow("100 MiB of metadata before the picture")
            << withAppBlocks(1600, 65533) << int(jpeg::Status::OverBudget);
        QTest::newRow("empty") << QByteArray() << int(jpeg::Status::Unreadable);
    }
    void budgets() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        testing::resetPeakResident();
        const double before = testing::residentMiB("VmHWM:");
        const jpeg::Result result = decodeBytes(bytes);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.image.isNull(), status != int(jpeg::Status::Decoded));
        QVERIFY2(testing::residentMiB("VmHWM:") - before < 64,
                 qPrintable(QStringLiteral("%1 MiB").arg(testing::residentMiB("VmHWM:") - before)));
    }

    // A progressive photo of ordinary size is well inside the budget.
    void progressivePhotoIsRead() {
        const QString file = m_dir.filePath(QStringLiteral("progressiv.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(1600, 1200)), file, 90, true));
        const Picture picture = Picture::fromFile(file, QSize(800, 600));
        QCOMPARE(picture.size(), QSize(1600, 1200));
        QCOMPARE(picture.image().size(), QSize(800, 600));
    }

    // A progressive file is first drawn from the scans its scale needs: the same size and
    // orientation as the whole file gives, close to its pixels; settled, it is the baseline twin.
    void progressiveScanScripts_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("early"); // drawn before the file's end
        QTest::newRow("default, 1/8") << "libjpeg default" << QSize(200, 150) << 1 << true;
        QTest::newRow("default, 1/4") << "libjpeg default" << QSize(400, 300) << 1 << true;
        QTest::newRow("default, 1/2") << "libjpeg default" << QSize(800, 600) << 1 << true;
        QTest::newRow("default, 1/8, turned") << "libjpeg default" << QSize(150, 200) << 6 << true;
        QTest::newRow("DC per component") << "DC per component" << QSize(200, 150) << 1 << true;
        QTest::newRow("DC approximated") << "DC by successive approximation" << QSize(200, 150) << 1 << true;
        QTest::newRow("luma AC first") << "luma AC before chroma DC" << QSize(200, 150) << 3 << true;
        QTest::newRow("DC refined late") << "DC last" << QSize(200, 150) << 1 << true;
        QTest::newRow("all needed only at the end") << "DC per component" << QSize(800, 600) << 1 << false;
    }
    void progressiveScanScripts() {
        QFETCH(QString, script);
        QFETCH(QSize, box);
        QFETCH(int, orientation);
        QFETCH(bool, early);
        const QImage photo = testing::cameraLikePhoto(QSize(1600, 1200));
        const QString baseline = m_dir.filePath(QStringLiteral("zwilling.jpg"));
        const QString progressive = m_dir.filePath(QStringLiteral("schichten.jpg"));
        QVERIFY(testing::saveJpegWithScans(photo, baseline, {}, 90, orientation));
        QVERIFY(testing::saveJpegWithScans(photo, progressive, scanScript(script), 90, orientation));

        const Picture first = Picture::fromFile(progressive, box);
        const Picture whole = Picture::fromFile(baseline, box);
        QCOMPARE(first.isPreview(), early);
        QCOMPARE(first.size(), whole.size());
        QCOMPARE(first.image().size(), whole.image().size());
        QVERIFY(!first.isSettledFor(box));
        const double closeness = testing::psnr(first.image(), whole.image());
        QVERIFY2(closeness >= (early ? 32 : 60), qPrintable(QString::number(closeness)));

        const Picture settled = Picture::fromFile(progressive, Picture::Decode{box, true, nullptr});
        const Picture settledTwin = Picture::fromFile(baseline, Picture::Decode{box, true, nullptr});
        QVERIFY(!settled.isPreview());
        QVERIFY(settled.isSettledFor(box));
        QCOMPARE(settled.image(), settledTwin.image());
    }

    // A progressive file cut short shows what arrived, or is unreadable; it never hangs.
    void truncatedProgressiveFile_data() {
        QTest::addColumn<double>("kept"); // the share of the file left
        QTest::newRow("headers and a little") << 0.01;
        QTest::newRow("after the first scans") << 0.15;
        QTest::newRow("half") << 0.5;
    }
    void truncatedProgressiveFile() {
        QFETCH(double, kept);
        const QString file = m_dir.filePath(QStringLiteral("abgeschnitten.jpg"));
        QVERIFY(testing::saveJpegWithScans(testing::cameraLikePhoto(QSize(1600, 1200)), file,
                                           scanScript(QStringLiteral("libjpeg default"))));
        QFile cut(file);
        QVERIFY(cut.resize(qint64(double(cut.size()) * kept)));
        for (const bool settled : {false, true}) {
            try {
                const Picture picture = Picture::fromFile(file, Picture::Decode{QSize(200, 150), settled, nullptr});
                QCOMPARE(picture.size(), QSize(1600, 1200));
                QCOMPARE(picture.image().size(), QSize(200, 150));
            } catch (const Error& error) {
                QVERIFY(error.message().contains(QStringLiteral("kein lesbares Bild")));
            }
        }
    }

    void cancelledDecodeStops() {
        const QString file = m_dir.filePath(QStringLiteral("abbruch.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(640, 480)), file));
        files::ReadOnlyFile input;
        QVERIFY(input.open(file));
        const std::atomic<bool> cancelled{true};
        jpeg::Request request;
        request.cancelled = &cancelled;
        QCOMPARE(int(jpeg::decode(input, request).status), int(jpeg::Status::Cancelled));
    }

    // The settled decode is the exact area average of every pixel of the file.
    void settledPixelsAreTheAreaAverage_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("photo") << "photo";
        QTest::newRow("zone plate") << "zone plate";
    }
    void settledPixelsAreTheAreaAverage() {
        QFETCH(QString, kind);
        const QSize size(2400, 1600);
        const QImage source =
            kind == QLatin1String("photo") ? testing::cameraLikePhoto(size) : testing::zonePlate(size);
        const QString file = m_dir.filePath(kind + QStringLiteral(".jpg"));
        QVERIFY(testing::saveJpeg(source, file, 95));
        const QSize box(800, 600);
        const QImage full = QImage(file).convertToFormat(QImage::Format_RGB32);
        const QImage reference = testing::areaAverage(full, QSize(800, 533));
        const Picture settled = Picture::fromFile(file, Picture::Decode{box, true, nullptr});
        QCOMPARE(settled.image().size(), QSize(800, 533));
        QVERIFY(settled.isSettledFor(box));
        const double quality = testing::psnr(settled.image(), reference);
        QVERIFY2(quality >= 42, qPrintable(QString::number(quality)));
        const Picture fast = Picture::fromFile(file, box);
        QVERIFY(!fast.isSettledFor(box));
    }

    // --- Files that are no regular files --------------------------------------------------------

    void onlyRegularFilesAreOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("link to a named pipe") << "link to pipe";
        QTest::newRow("link to a device") << "link to device";
        QTest::newRow("folder") << "folder";
    }
    void onlyRegularFilesAreOpened() {
        QFETCH(QString, kind);
        const QString path = m_dir.filePath(QStringLiteral("x-%1.jpg").arg(QTest::currentDataTag()));
        const QByteArray native = QFile::encodeName(path);
        const QByteArray pipe = QFile::encodeName(m_dir.filePath(QStringLiteral("pipe")));
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        if (kind == QLatin1String("link to pipe")) {
            ::mkfifo(pipe.constData(), 0644);
            QCOMPARE(::symlink(pipe.constData(), native.constData()), 0);
        }
        if (kind == QLatin1String("link to device"))
            QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));

        // None of these may wait for a writer or read without end; the test's timeout is the proof.
        files::ReadOnlyFile file;
        QVERIFY(!file.open(path));
        QVERIFY(!FileStamp::of(path));
        QVERIFY_THROWS_EXCEPTION(Error, Picture::fromFile(path, QSize(800, 600)));
    }

    // --- Pixels where the caller wants them ---------------------------------------------------------

    // A decode given a place for its pixels (the helpers give a memfd they then pass on) writes
    // them there and nowhere else: the same picture as on the heap, in the very buffer given
    // unless the picture had to be turned, and no picture when there is no room.
    void pixelsWhereTheCallerWantsThem_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("averaged");
        for (const jpeg::Variant& variant : jpeg::variants()) {
            const QString name = QString::fromStdString(variant.name);
            const QByteArray bytes = QByteArray::fromStdString(variant.bytes);
            QTest::newRow(qPrintable(name + QStringLiteral(", scaled"))) << bytes << false;
            QTest::newRow(qPrintable(name + QStringLiteral(", averaged"))) << bytes << true;
        }
    }
    void pixelsWhereTheCallerWantsThem() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, averaged);
        jpeg::Request request;
        if (averaged)
            request.averagedTo = QSize(7, 5);
        else
            request.denominator = 2;
        const jpeg::Result heap = decodeBytes(bytes, request);
        QCOMPARE(heap.status, jpeg::Status::Decoded);

        QList<QSize> asked;
        std::vector<QRgb> buffer;
        request.allocate = [&](QSize size) {
            asked.append(size);
            buffer.assign(size_t(size.width()) * size.height(), 0);
            return QImage(reinterpret_cast<uchar*>(buffer.data()), size.width(), size.height(), size.width() * 4,
                          QImage::Format_RGB32);
        };
        const jpeg::Result placed = decodeBytes(bytes, request);
        QCOMPARE(placed.status, jpeg::Status::Decoded);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(placed.image.convertToFormat(QImage::Format_RGB32), heap.image.convertToFormat(QImage::Format_RGB32));
        if (placed.header.orientation <= 1)
            QCOMPARE(static_cast<const void*>(placed.image.constBits()), static_cast<const void*>(buffer.data()));

        request.allocate = [](QSize) { return QImage(); };
        const jpeg::Result noRoom = decodeBytes(bytes, request);
        QCOMPARE(noRoom.status, jpeg::Status::OverBudget);
        QVERIFY(noRoom.image.isNull());
    }

    // --- Paths longer than the system takes in one piece -----------------------------------------

    void pathsOfAnyLength() {
        testing::CurrentDirectoryGuard cwd;
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // 25 folders of 200 characters: more than 5,000 bytes, built one step at a time.
        const QByteArray part(200, 'o');
        for (int i = 0; i < 25; ++i) {
            QCOMPARE(::mkdir(part.constData(), 0755), 0);
            QCOMPARE(::chdir(part.constData()), 0);
        }
        testing::writeJpeg(QStringLiteral("a.jpg"), QSize(40, 30));
        const QString deep = files::currentDirectory();
        QVERIFY(deep.size() > 5000);
        QVERIFY(deep.startsWith(m_dir.path() + QLatin1Char('/')));
        QCOMPARE(fs::currentDirectory(), deep);

        const QString picture = files::absolutePath(QStringLiteral("a.jpg"));
        QCOMPARE(picture, deep + QStringLiteral("/a.jpg"));
        QCOMPARE(Picture::fromFile(picture).size(), QSize(40, 30));
        files::ReadOnlyFile header;
        QVERIFY(header.open(picture));
        QCOMPARE(jpeg::readHeader(header).header.upright(), QSize(40, 30));
        QVERIFY(FileStamp::of(picture));

        QVERIFY(fs::setCurrentDirectory(m_dir.path()));
        QVERIFY(fs::setCurrentDirectory(deep));
        QCOMPARE(fs::currentDirectory(), deep);

        // Cleared the way it was built: the temporary folder's own removal takes whole paths.
        QCOMPARE(::unlink("a.jpg"), 0);
        for (int i = 0; i < 25; ++i) {
            QCOMPARE(::chdir(".."), 0);
            QCOMPARE(::rmdir(part.constData()), 0);
        }
    }
};

QTEST_MAIN(TestDecoder)
#include "tst_decoder.moc"
