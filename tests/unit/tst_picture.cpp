/*
 * Checks loading, scaled decoding, colour handling and saving of pictures by running real files
 * through Picture and comparing sizes, pixels, bytes and error messages. Qt Test calls the private
 * slots in order, and a slot whose name ends in _data supplies the rows that its namesake fetches
 * with QFETCH. The tests share one temporary folder, which initTestCase fills before the first of
 * them runs; later tests add their own files to it. Expected pixels come from Qt's own full
 * decode, from an exact area average, or from ImageMagick, and are compared by signal-to-noise
 * ratio because JPEG is lossy.
 */
#include "core/errors.h"
#include "core/jpegdecoder.h"
#include "core/jpegvariants.h"
#include "core/picture.h"
#include "core/rowwriter.h"
#include "core/screencolours.h"
#include "photos/photo.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>

using bildreigen::Error;
using bildreigen::Picture;

// One object serves the whole run, so m_dir and what lies in it last from the first test to the
// last. A new test must pick file names that no other test relies on, unless sharing is intended,
// as with quelle.jpg.
class TestPicture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Only builds the name; nothing is created. QTemporaryDir takes relative names here, so an
    // absolute path must not be passed through it.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Turns the outcome of a load into a string that QCOMPARE can show: the message of the Error,
    // or an empty string if the load succeeded. A load that wrongly succeeds therefore appears as
    // a mismatch against the expected text. Other exception types are not caught and fail the test
    // by themselves.
    static QString loadError(Picture& picture, const QString& file) {
        try {
            picture.load(file);
        } catch (const Error& error) {
            return error.message();
        }
        return {};
    }

private slots:
    // Every row writer holds the picture to its height: rows missing or a row too many fail the
    // writing, exactly the height succeeds.
    void rowWritersCountRows_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("written");
        // Five formats with three row counts each give fifteen rows. The counts are chosen around
        // the height of 5 that the test announces: 5 fits, 2 stops early, 7 runs past the end.
        for (const char* format : {"png", "tiff", "bmp", "ppm", "pgm"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, all rows").arg(QLatin1String(format))))
                << QByteArray(format) << 5 << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, too few").arg(QLatin1String(format))))
                << QByteArray(format) << 2 << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, too many").arg(QLatin1String(format))))
                << QByteArray(format) << 7 << false;
        }
    }
    void rowWritersCountRows() {
        QFETCH(QByteArray, format);
        QFETCH(int, rows);
        QFETCH(bool, written);
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // The writer works on the buffer through a plain pointer, so the buffer is declared first
        // and is destroyed after the writer.
        const std::unique_ptr<bildreigen::RowWriter> writer = bildreigen::rowWriterFor(format, &buffer);
        QVERIFY(writer);
        QVERIFY(writer->begin(QSize(4, 5)));
        // One row of four pixels matches the width passed to begin() and is written again for each
        // line, as only the number of rows matters here.
        const QRgb row[4] = {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9), qRgb(10, 11, 12)};
        bool ok = true;
        // The write stands before "&& ok", so each row still reaches the writer after an earlier
        // one has failed. Turned round, the short circuit would stop calling it, and a writer that
        // has to cope with several surplus rows would not be exercised.
        for (int y = 0; y < rows; ++y)
            ok = writer->write(row) && ok;
        // With 2 of 5 rows written, no write() can know that nothing more will follow, so the
        // failure has to come from finish(). It too is called whatever happened before.
        ok = writer->finish() && ok;
        QCOMPARE(ok, written);
    }

    // Qt Test runs this before all test functions, wherever it is declared. If a check in it
    // fails, the tests are not run, so the files made here can be taken for granted below.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        testing::writeJpeg(path("rot.jpg"), QSize(300, 200), Qt::red);
        testing::writeJpeg(path("blau.JPG"), QSize(64, 48), Qt::blue);
        QImage png(QSize(20, 10), QImage::Format_ARGB32);
        png.fill(Qt::green);
        QVERIFY(png.save(path("gruen.png")));
        // The same bytes under another name separate what the extension decides from what the
        // content decides: a PNG that claims to be a JPEG, a JPEG without an extension and a JPEG
        // called .txt.
        QVERIFY(QFile::copy(path("gruen.png"), path("png-als.jpg")));
        QVERIFY(QFile::copy(path("rot.jpg"), path("ohneendung")));
        QVERIFY(QFile::copy(path("rot.jpg"), path("rot.txt")));
        testing::writeBytes(path("kaputt.jpg"), "Das ist kein Bild.");
        testing::writeBytes(path("leer.jpg"), {});
        // A folder with a picture's extension gets past the check of the name and fails only on
        // opening. It serves both the load and the save tests.
        QVERIFY(QDir(m_dir.path()).mkdir("Ordner.jpg"));
    }

    void startsEmpty() {
        const Picture picture;
        QVERIFY(picture.isEmpty());
        // A default QSize is -1 x -1 and would not compare equal; an empty picture has to report 0
        // x 0.
        QCOMPARE(picture.size(), QSize(0, 0));
    }

    void loadsByExtension_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpg") << "rot.jpg" << QSize(300, 200) << QByteArray("jpeg");
        QTest::newRow("extension in capitals") << "blau.JPG" << QSize(64, 48) << QByteArray("jpeg");
        QTest::newRow("png") << "gruen.png" << QSize(20, 10) << QByteArray("png");
        // Without an extension the content is examined. The file is a copy of rot.jpg, hence the
        // same size and format as in the first row.
        QTest::newRow("no extension: by content") << "ohneendung" << QSize(300, 200) << QByteArray("jpeg");
    }
    void loadsByExtension() {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QByteArray, format);
        Picture picture;
        picture.load(path(file));
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.sourceFormat(), format);
        // The source path must be absolute, so that it still names the file if the working
        // directory changes.
        QCOMPARE(picture.sourcePath(), QFileInfo(path(file)).absoluteFilePath());
    }

    // Every failure leaves the previous picture in place.
    void failedLoadKeepsPicture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // rot.txt holds a valid JPEG. It is refused all the same, because an extension that is
        // present but unknown is not overruled by the content.
        QTest::newRow("unknown extension") << "rot.txt"
                                           << "Unknown picture extension";
        QTest::newRow("text named jpg") << "kaputt.jpg"
                                        << "Die Datei „kaputt.jpg“ ist kein lesbares Bild.";
        QTest::newRow("empty file") << "leer.jpg"
                                    << "Die Datei „leer.jpg“ ist kein lesbares Bild.";
        // The extension also picks the decoder: PNG data under .jpg is reported as unreadable
        // instead of being recognised as PNG.
        QTest::newRow("png named jpg") << "png-als.jpg"
                                       << "Die Datei „png-als.jpg“ ist kein lesbares Bild.";
        // A folder and a missing file give the message about opening, whereas the rows above,
        // which can be opened but not decoded, give the one about an unreadable picture.
        QTest::newRow("folder") << "Ordner.jpg"
                                << "Die Datei „Ordner.jpg“ kann nicht geöffnet werden.";
        QTest::newRow("missing") << "fehlt.jpg"
                                 << "Die Datei „fehlt.jpg“ kann nicht geöffnet werden.";
    }
    void failedLoadKeepsPicture() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        Picture picture;
        picture.load(path("rot.jpg"));
        // The generation is noted after the good load and must be the same after the failed one,
        // so code that watches it sees no change where there was none.
        const auto generation = picture.generation();
        QCOMPARE(loadError(picture, path(file)), message);
        QCOMPARE(picture.size(), QSize(300, 200));
        // The middle of the 300 x 200 red picture. The pixel is compared with a threshold rather
        // than with 255, as JPEG does not keep colours exactly.
        QCOMPARE(picture.image().pixelColor(150, 100).red() > 200, true);
        QCOMPARE(picture.generation(), generation);
    }

    void saveToFile_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("written"); // "same bytes", a Qt format read back, or empty
        QTest::addColumn<QString>("error");
        QTest::newRow("jpg") << "kopie.jpg" << QByteArray("same bytes") << QString();
        QTest::newRow("JPEG in capitals") << "kopie.JPEG" << QByteArray("same bytes") << QString();
        QTest::newRow("jpe") << "kopie.jpe" << QByteArray("same bytes") << QString();
        QTest::newRow("jfif") << "kopie.jfif" << QByteArray("same bytes") << QString();
        QTest::newRow("png") << "bild.png" << QByteArray("png") << QString();
        QTest::newRow("bmp") << "bild.bmp" << QByteArray("bmp") << QString();
        QTest::newRow("tif") << "bild.tif" << QByteArray("tiff") << QString();
        QTest::newRow("tiff") << "bild.tiff" << QByteArray("tiff") << QString();
        QTest::newRow("ppm") << "bild.ppm" << QByteArray("ppm") << QString();
        QTest::newRow("pgm") << "bild.pgm" << QByteArray("pgm") << QString();
        QTest::newRow("pbm") << "bild.pbm" << QByteArray("pbm") << QString();
        QTest::newRow("xpm") << "bild.xpm" << QByteArray("xpm") << QString();
        // The next four extensions are known but cannot be written, so the message names the
        // format. The two rows after them, txt and no extension at all, already fail at the
        // extension and get the other message.
        QTest::newRow("gif") << "bild.gif" << QByteArray() << "Bilder können nicht im Format „gif“ gespeichert werden.";
        QTest::newRow("ico") << "bild.ico" << QByteArray() << "Bilder können nicht im Format „ico“ gespeichert werden.";
        QTest::newRow("cur") << "bild.cur" << QByteArray() << "Bilder können nicht im Format „cur“ gespeichert werden.";
        QTest::newRow("icns") << "bild.icns" << QByteArray()
                              << "Bilder können nicht im Format „icns“ gespeichert werden.";
        QTest::newRow("txt") << "bild.txt" << QByteArray() << "Unknown picture extension";
        QTest::newRow("no extension") << "bild" << QByteArray() << "Unknown picture extension";
    }
    void saveToFile() {
        QFETCH(QString, target);
        QFETCH(QByteArray, written);
        QFETCH(QString, error);
        // Decoded for a small box, so a display-sized copy would show in the written size.
        const QString source = path("quelle.jpg");
        // The source is made once and then reused by the remaining rows and by
        // cancelledSaveWritesNothing, which looks for the same name and writes the same content if
        // it runs alone.
        if (!QFile::exists(source))
            testing::writeDetailedJpeg(source, QSize(1200, 900));
        Picture picture;
        picture.load(source, QSize(200, 150));
        // The box asks for 200 x 150. An eighth of 1200 x 900 would be only 150 wide, so a quarter
        // is decoded, 300 x 225. This proves that the picture in memory is much smaller than what
        // the save has to deliver.
        QCOMPARE(picture.image().size(), QSize(300, 225));

        QTemporaryDir out;
        const QString file = out.filePath(target);
        testing::writeBytes(file, "alt"); // an existing file the save replaces, or must leave alone
        try {
            picture.saveToFile(file);
            // Reached only if nothing was thrown, so a row that expects an error fails here. An
            // error in a row that expects none fails in the handler, where its message is compared
            // with an empty string.
            QVERIFY2(error.isEmpty(), "no error raised");
        } catch (const Error& e) {
            QCOMPARE(e.message(), error);
        }
        QFile result(file);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray bytes = result.readAll();
        // Rows with an error expect the old content untouched: the refusal must come before the
        // target is opened for writing or replaced.
        if (written.isEmpty()) {
            QCOMPARE(bytes, QByteArray("alt"));
        } else if (written == "same bytes") {
            // JPEG to JPEG must be a copy of the file's bytes. Encoding the pixels again would
            // lose quality and yield different bytes, even if the picture looked the same.
            QFile original(source);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(bytes, original.readAll());
        } else {
            QImage back;
            QVERIFY(back.loadFromData(bytes, written.constData()));
            QCOMPARE(back.size(), QSize(1200, 900));
            // Every pixel as the file holds it (grey for PGM); PBM and XPM reduce the colours.
            if (written != "pbm" && written != "xpm") {
                QImage expected = QImage(source).convertToFormat(QImage::Format_RGB32);
                // PGM holds no colour, so the expected picture is made grey first. Both sides then
                // go back to RGB32, so that the comparison sees the same pixel layout.
                if (written == "pgm")
                    expected = expected.convertToFormat(QImage::Format_Grayscale8);
                const double quality = testing::psnr(back.convertToFormat(QImage::Format_RGB32),
                                                     expected.convertToFormat(QImage::Format_RGB32));
                // By the usual formula for 8-bit values, 40 dB is a root mean square error of
                // about 2.6 levels out of 255. That leaves room for small differences between
                // decoders, but not for an enlarged 300 x 225 copy of a detailed picture.
                QVERIFY2(quality >= 40, qPrintable(QString::number(quality)));
            }
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{target}); // no temporary left behind
    }

    // A save told to stop before it writes (the window closed) leaves the file it would have
    // replaced as it was, and no temporary file, whichever way it writes.
    void cancelledSaveWritesNothing_data() {
        // One row for each way of saving: bytes copied from the source, rows written as they are
        // decoded, and a whole picture handed over at once. Each has to look at the flag itself.
        QTest::addColumn<QString>("target");
        QTest::newRow("copied") << "kopie.jpg";
        QTest::newRow("row by row") << "bild.png";
        QTest::newRow("whole") << "bild.xpm";
    }
    void cancelledSaveWritesNothing() {
        QFETCH(QString, target);
        const QString from = path(QStringLiteral("quelle.jpg"));
        if (!QFile::exists(from))
            testing::writeDetailedJpeg(from, QSize(1200, 900));
        Picture picture;
        picture.load(from, QSize(200, 150));
        QVERIFY(!picture.isEmpty());
        QTemporaryDir out;
        const QString file = out.filePath(target);
        testing::writeBytes(file, "alt");
        // The flag is already set when the save starts, so the outcome does not depend on timing.
        // The save gets a pointer to a const atomic and thus only reads it; the flag must outlive
        // the call.
        const std::atomic<bool> cancelled = true;
        // There is no try block here: a cancelled save returns normally, and an Error would fail
        // the test. A caller learns of the cancelling from its own flag, not from an exception.
        picture.saveToFile(file, &cancelled);
        QFile result(file);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("alt"));
        // Hidden files are listed too, so a temporary file whose name starts with a dot would also
        // be noticed.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{target});
    }

    // Source and target are the same file, which goes wrong if the target is emptied before the
    // source has been read. The bytes must be identical afterwards, not merely the picture.
    void saveOntoItsOwnSource() {
        const QString file = path("selbst.jpg");
        testing::writeDetailedJpeg(file, QSize(640, 480));
        QFile before(file);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();
        Picture picture;
        picture.load(file, QSize(800, 600));
        picture.saveToFile(file);
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
    }

    void failedWriteIsAnError_data() {
        QTest::addColumn<QString>("target");
        // Nothing can be created under /proc, whatever rights the tests run with, so this row also
        // fails as wanted for root, for whom a write-protected folder would be no obstacle.
        QTest::newRow("folder that cannot hold files") << "/proc/bildreigen-test/bild.jpg";
        QTest::newRow("target is a folder") << "Ordner.jpg";
    }
    void failedWriteIsAnError() {
        QFETCH(QString, target);
        // QTemporaryDir does not accept absolute names, so the /proc target bypasses path().
        const QString file = target.startsWith('/') ? target : path(target);
        Picture picture;
        picture.load(path("rot.jpg"));
        try {
            picture.saveToFile(file);
            QFAIL("no error raised");
        } catch (const Error& e) {
            // The message names just the file, without its folder, hence fileName() in the
            // expected text.
            QCOMPARE(e.message(),
                     QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden.").arg(QFileInfo(file).fileName()));
        }
    }

    // Saving nothing is not an error. The second name has an unknown extension and yet must not
    // throw, so the check for an empty picture has to come before the one of the extension.
    void emptyPictureWritesNothing() {
        const Picture picture;
        QTemporaryDir out;
        picture.saveToFile(out.filePath("leer.png"));
        picture.saveToFile(out.filePath("leer.txt"));
        QVERIFY(QDir(out.path()).isEmpty());
    }

    void registeredExtensions_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpeg") << "jpeg" << QByteArray("jpeg");
        // Capitals on purpose: the lookup must ignore case. An extension that is not registered
        // gives an empty format instead of an error, as the last two rows show.
        QTest::newRow("jpe") << "JPE" << QByteArray("jpeg");
        QTest::newRow("jfif") << "jfif" << QByteArray("jpeg");
        QTest::newRow("tif") << "tif" << QByteArray("tiff");
        QTest::newRow("ppm") << "ppm" << QByteArray("ppm");
        QTest::newRow("cur") << "cur" << QByteArray("cur");
        QTest::newRow("webp is not registered") << "webp" << QByteArray();
        QTest::newRow("txt") << "txt" << QByteArray();
    }
    void registeredExtensions() {
        QFETCH(QString, extension);
        QFETCH(QByteArray, format);
        QCOMPARE(Picture::formatForExtension(extension), format);
    }

    void clear() {
        Picture picture;
        picture.load(path("rot.jpg"));
        const auto generation = picture.generation();
        picture.clear();
        QVERIFY(picture.isEmpty());
        QCOMPARE(picture.size(), QSize(0, 0));
        QVERIFY(picture.sourcePath().isEmpty());
        // Clearing counts as a change, unlike a failed load: the generation has to grow, not just
        // differ.
        QVERIFY(picture.generation() > generation);
    }

    // The bytes to write again come from the file, and only while it is the file that was read.
    void savesOnlyWhileUnchanged() {
        const QString file = path("wechsel.jpg");
        testing::writeJpeg(file, QSize(40, 30), Qt::red);
        Picture picture;
        picture.load(file);
        // The file is replaced behind the loaded picture's back. Copying it now would store a
        // photo that the user never saw.
        testing::writeDetailedJpeg(file, QSize(400, 300)); // another size: the stamp tells
        QVERIFY_THROWS_EXCEPTION(Error, picture.saveToFile(path("kopie-von-wechsel.jpg")));
        // The refusal must leave no target behind, not even an empty one.
        QVERIFY(!QFile::exists(path("kopie-von-wechsel.jpg")));
    }

    // The scale picks the smallest 1/2, 1/4, 1/8 decode that still covers the fitted size; for a
    // first paint, one that falls short of it by at most an eighth.
    void scaleDenominator_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("settled");
        QTest::addColumn<int>("firstPaint");
        // 6000 x 4000 fits the box as 800 x 533. An eighth gives 750 x 500, too small once
        // settled, so a quarter is used, 1500 x 1000. For a first paint 750 is enough: it lacks 50
        // of 800, a sixteenth.
        QTest::newRow("24 MP into the main box") << QSize(6000, 4000) << QSize(800, 600) << 4 << 8;
        QTest::newRow("48 MP into the main box") << QSize(12000, 8000) << QSize(800, 600) << 8 << 8;
        QTest::newRow("odd sizes stay covered") << QSize(6001, 4001) << QSize(800, 600) << 4 << 8;
        // An eighth of 5472 is 684, which lacks 116 of 800, or 14.5 per cent. That is over the
        // 12.5 per cent allowed, so even a first paint takes a quarter.
        QTest::newRow("20 MP: more than an eighth short at 1/8") << QSize(5472, 3648) << QSize(800, 600) << 4 << 4;
        QTest::newRow("12 MP phone photo") << QSize(4000, 3000) << QSize(800, 600) << 4 << 4;
        // 3199 / 4 is 799.75. A decoder would round this up to 800 pixels, but the choice goes by
        // the exact ratio, so the settled decode takes a half. The first paint accepts the tiny
        // shortfall.
        QTest::newRow("just too small for 1/4") << QSize(3199, 2133) << QSize(800, 600) << 2 << 4;
        // A picture is not enlarged to fill the box, so the fitted size is its own 400 x 300, and
        // each reduction would fall short by at least half. The next row is the same case close to
        // the box's size.
        QTest::newRow("smaller than the box") << QSize(400, 300) << QSize(800, 600) << 1 << 1;
        QTest::newRow("a little smaller than the box") << QSize(760, 570) << QSize(800, 600) << 1 << 1;
        QTest::newRow("no box: full size") << QSize(6000, 4000) << QSize() << 1 << 1;
        QTest::newRow("large view") << QSize(6000, 4000) << QSize(1770, 930) << 4 << 4;
        // The height limits here: 4000 x 3000 fits 1770 x 930 as 1240 x 930. A quarter, 1000 x
        // 750, lacks about 19 per cent, too much even for a first paint, so both uses take a half.
        QTest::newRow("large view, smaller photo") << QSize(4000, 3000) << QSize(1770, 930) << 2 << 2;
        QTest::newRow("main box at scale 2") << QSize(6000, 4000) << QSize(1600, 1200) << 2 << 4;
        QTest::newRow("thin sliver") << QSize(10000, 1) << QSize(800, 600) << 8 << 8;
    }
    void scaleDenominator() {
        QFETCH(QSize, stored);
        QFETCH(QSize, box);
        QFETCH(int, settled);
        QFETCH(int, firstPaint);
        // Without a third argument the settled rule applies, under which the decode may not fall
        // short at all.
        QCOMPARE(bildreigen::jpegScaleDenominator(stored, box), settled);
        QCOMPARE(bildreigen::jpegScaleDenominator(stored, box, bildreigen::ScaleUse::FirstPaint), firstPaint);
    }

    // A photo decoded for the main box keeps its full size as its size, holds only the pixels
    // the box needs, and is as sharp as an exact area-average downscale of every pixel.
    void decodesForTheBox() {
        const QString file = path("foto.jpg");
        testing::writePhotoJpeg(file, QSize(3200, 2400));
        Picture picture;
        picture.load(file, QSize(800, 600));
        QCOMPARE(picture.size(), QSize(3200, 2400));
        // A quarter of 3200 x 2400 is exactly 800 x 600. Equality counts as covering, so no larger
        // decode is made.
        QCOMPARE(picture.image().size(), QSize(800, 600));
        QVERIFY(picture.covers(QSize(800, 600)));
        // The large view would need 1240 x 930 of this photo, more than the 800 x 600 held, so the
        // picture must report that it has to be decoded again.
        QVERIFY(!picture.covers(QSize(1770, 930)));

        QImageReader reader(file);
        reader.setQuality(100);
        const QImage full = reader.read();
        const QImage reference = testing::areaAverage(full, QSize(800, 600));
        const double sharpness = testing::psnr(picture.rendering(QSize(800, 600)), reference);
        QVERIFY2(sharpness >= 35, qPrintable(QString::number(sharpness)));

        // Zoomed to 500 wide, resampled from the same pixels.
        const QImage zoomed = picture.rendering(QSize(500, 375));
        // The reference is averaged from all pixels of the file, while the picture has only its
        // 800 x 600 to work from. Comparing with an average of those would hide the loss of
        // resampling twice.
        const double zoomedSharpness = testing::psnr(zoomed, testing::areaAverage(full, QSize(500, 375)));
        QVERIFY2(zoomedSharpness >= 35, qPrintable(QString::number(zoomedSharpness)));
    }

    // Renderings made again from every pixel of a file (the large view's, a zoom's) are the exact
    // area average, as a settled decode makes them, whether the pixels are held packed or not.
    void renderingFromEveryPixelIsTheAreaAverage_data() {
        QTest::addColumn<bool>("packed");
        QTest::addColumn<QSize>("size");
        // The target sizes do not divide 1760 x 1200 evenly; here the ratios are about 3.40 across
        // and 3.09 down. Edges of the new pixels thus fall inside old ones, which must be counted
        // in part, and each direction needs its own ratio.
        QTest::newRow("3:2, ratio 3.4") << false << QSize(517, 388);
        QTest::newRow("packed, odd shape") << true << QSize(801, 533);
        QTest::newRow("packed, tall") << true << QSize(300, 599);
    }
    void renderingFromEveryPixelIsTheAreaAverage() {
        QFETCH(bool, packed);
        QFETCH(QSize, size);
        const QString file = path("voll.jpg");
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(1760, 1200)), file));
        Picture picture;
        picture.load(file); // every pixel
        QCOMPARE(picture.image().size(), picture.size());
        // Taken before packPixels(), so the reference is built from the plain pixels and would
        // reveal any loss from packing.
        const QImage full = picture.image().convertToFormat(QImage::Format_RGB32);
        if (packed)
            picture.packPixels();
        const QImage rendering = picture.rendering(size);
        QCOMPARE(rendering.size(), size);
        const double db =
            testing::psnr(rendering.convertToFormat(QImage::Format_RGB32), testing::areaAverage(full, size));
        // 55 dB means a root mean square error below half a level, so little more than rounding
        // may differ. The looser limits elsewhere allow for different decoders; here both sides
        // start from the same pixels.
        QVERIFY2(db >= 55, qPrintable(QString::number(db)));
    }

    // The fitted size decides the decode, also for extreme shapes and small pictures.
    void decodedSize_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("decoded");
        // Fitted to the box the strip is 600 high, and an eighth of 10000 is 1250, which covers
        // that. The width of one pixel is rounded up to 1 and must not force a full decode.
        QTest::newRow("1 x 10000: an eighth, not everything") << QSize(1, 10000) << QSize(800, 600) << QSize(1, 1250);
        QTest::newRow("10000 x 1") << QSize(10000, 1) << QSize(800, 600) << QSize(1250, 1);
        QTest::newRow("smaller than the box: every pixel") << QSize(400, 300) << QSize(800, 600) << QSize(400, 300);
        QTest::newRow("large view box") << QSize(4000, 3000) << QSize(1770, 930) << QSize(2000, 1500);
    }
    void decodedSize() {
        QFETCH(QSize, stored);
        QFETCH(QSize, box);
        QFETCH(QSize, decoded);
        // Each row overwrites the same file, so the decoded size must come from what is on disk
        // now.
        const QString file = path("form.jpg");
        testing::writeJpeg(file, stored);
        const Picture picture = Picture::fromFile(file, box);
        QCOMPARE(picture.size(), stored);
        QCOMPARE(picture.image().size(), decoded);
    }

    // EXIF orientations: a picture with four coloured quarters comes out upright.
    void orientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("upright");
        QTest::addColumn<QColor>("topLeft");
        QTest::addColumn<QColor>("topRight");
        // In TIFF's numbering 3 is an unsigned short, the usual type for this tag, 4 an unsigned
        // long and 9 a signed long.
        QTest::addColumn<int>("type"); // how the EXIF block stores the number (TIFF type)
        const QColor red(220, 0, 0), green(0, 200, 0), blue(0, 0, 220), white(255, 255, 255);
        // As stored, the quarters are red and green above blue and white. The two upper colours
        // suffice to tell all eight orientations apart. For 6, a quarter turn to the right, the
        // left column, red above blue, becomes the top row: blue on the left, red on the right.
        // Orientations 5 to 8 also swap width and height.
        QTest::newRow("1 as stored") << 1 << QSize(40, 20) << red << green << 3;
        QTest::newRow("2 mirrored") << 2 << QSize(40, 20) << green << red << 3;
        QTest::newRow("3 turned 180") << 3 << QSize(40, 20) << white << blue << 3;
        QTest::newRow("4 flipped") << 4 << QSize(40, 20) << blue << white << 3;
        QTest::newRow("5 transposed") << 5 << QSize(20, 40) << red << blue << 3;
        QTest::newRow("6 turned right") << 6 << QSize(20, 40) << blue << red << 3;
        QTest::newRow("7 transversed") << 7 << QSize(20, 40) << white << green << 3;
        QTest::newRow("8 turned left") << 8 << QSize(20, 40) << green << white << 3;
        // As a Panasonic camera (DMC-GF1) stores it: a signed long; and as a long.
        QTest::newRow("6 as a signed long") << 6 << QSize(20, 40) << blue << red << 9;
        QTest::newRow("8 as a long") << 8 << QSize(20, 40) << green << white << 4;
    }
    void orientation() {
        QFETCH(int, orientation);
        QFETCH(int, type);
        QFETCH(QSize, upright);
        QFETCH(QColor, topLeft);
        QFETCH(QColor, topRight);
        QImage quarters(40, 20, QImage::Format_RGB32);
        QPainter painter(&quarters);
        painter.fillRect(0, 0, 20, 10, QColor(220, 0, 0));
        painter.fillRect(20, 0, 20, 10, QColor(0, 200, 0));
        painter.fillRect(0, 10, 20, 10, QColor(0, 0, 220));
        painter.fillRect(20, 10, 20, 10, QColor(255, 255, 255));
        // Painting must be finished before the image is saved; the painter would otherwise still
        // be active on it.
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(quarters.save(&buffer, "jpeg", 100));
        const QString file = path(QStringLiteral("gedreht-%1.jpg").arg(orientation));
        testing::writeBytes(file, testing::withExifOrientation(jpeg, orientation, type));

        bildreigen::files::ReadOnlyFile header;
        QVERIFY(header.open(file));
        // The size is known from the header, before any pixel is decoded, and must already have
        // its sides swapped. Otherwise the scale would be chosen for the wrong shape.
        QCOMPARE(bildreigen::jpeg::readHeader(header).header.upright(), upright); // the header alone too
        const Picture picture = Picture::fromFile(file, QSize(800, 600));
        QCOMPARE(picture.size(), upright);
        const QImage image = picture.image();
        QCOMPARE(image.size(), upright);
        // A wide tolerance per channel, as JPEG blurs the borders between the quarters. The four
        // colours differ by far more than 40 in at least one channel, so they cannot be confused.
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        // The middle of each upper quarter, as far from the borders as possible: (10, 5) and (30,
        // 5) for a 40 x 20 picture, (5, 10) and (15, 10) for a 20 x 40 one.
        const QPoint left(upright.width() / 4, upright.height() / 4);
        const QPoint right(upright.width() * 3 / 4, upright.height() / 4);
        QVERIFY2(near(image.pixelColor(left), topLeft), qPrintable(image.pixelColor(left).name()));
        QVERIFY2(near(image.pixelColor(right), topRight), qPrintable(image.pixelColor(right).name()));
    }

    // Grey and CMYK pictures with a profile of their kind are shown through it in sRGB, as a colour
    // managed reference renders them (ImageMagick with Little CMS): a grey photo's dot gain and a
    // printer's inks are what their numbers mean. The profiles are Ghostscript's (libgs-common).
    void greyAndCmykProfiles_data() {
        QTest::addColumn<int>("components");
        QTest::addColumn<QString>("profile");
        QTest::newRow("grey, gamma 1") << 1 << "ps_gray.icc";
        QTest::newRow("CMYK, press") << 4 << "ps_cmyk.icc";
    }
    void greyAndCmykProfiles() {
        QFETCH(int, components);
        QFETCH(QString, profile);
        QFile icc(QStringLiteral("/usr/share/color/icc/ghostscript/") + profile);
        QVERIFY2(icc.open(QIODevice::ReadOnly), "Ghostscript's profiles (libgs-common) are missing");
        const QString file = path(QStringLiteral("profil-%1.jpg").arg(profile));
        const QString plain = path(QStringLiteral("ohne-%1.jpg").arg(profile));
        // Two files from the same call, one with the profile and one with an empty string in its
        // place. Any difference between them on screen is thus due to the profile alone.
        testing::writeBytes(file, QByteArray::fromStdString(bildreigen::jpeg::makeJpeg(
                                      120, 90, components, 1, 1, icc.readAll().toStdString(), 1, false, 0)));
        testing::writeBytes(
            plain, QByteArray::fromStdString(bildreigen::jpeg::makeJpeg(120, 90, components, 1, 1, {}, 1, false, 0)));
        const QString reference = path(QStringLiteral("referenz-%1.png").arg(profile));
        QProcess convert;
        // ImageMagick works through its arguments in order, so the intent has to stand before the
        // profile it applies to. PNG24 and TrueColor keep a grey result from being stored as a
        // grey file.
        convert.start(QStringLiteral("convert"),
                      {file, QStringLiteral("-intent"), QStringLiteral("Perceptual"), QStringLiteral("-profile"),
                       QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc"), QStringLiteral("-type"),
                       QStringLiteral("TrueColor"), QStringLiteral("PNG24:") + reference});
        QVERIFY2(convert.waitForFinished(30000) && convert.exitCode() == 0, convert.readAllStandardError().constData());
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(expected.size(), QSize(120, 90));
        const QImage shown = Picture::fromFile(file, QSize(800, 600)).image().convertToFormat(QImage::Format_RGB32);
        const QImage without = Picture::fromFile(plain, QSize(800, 600)).image().convertToFormat(QImage::Format_RGB32);
        const double db = testing::psnr(shown, expected);
        QVERIFY2(db >= 35.0, qPrintable(QStringLiteral("%1 dB to the reference").arg(db)));
        // The profile matters: the numbers read without it are far from the reference.
        QVERIFY2(testing::psnr(without, expected) < db - 6,
                 qPrintable(QString::number(testing::psnr(without, expected))));
    }

    // Shown on a screen with a colour profile, a photo's colours are turned into that profile
    // instead of sRGB (its own profile, or sRGB without one, to the screen's); a profile that is
    // broken or not one a picture can be drawn into leaves sRGB. Saved, the photo stays in sRGB.
    void shownInTheScreensColours_data() {
        QTest::addColumn<QString>("screen"); // a file of Ghostscript's profiles, or bytes
        QTest::addColumn<QString>("photoProfile");
        QTest::addColumn<bool>("turned"); // into the screen's profile, else sRGB
        QTest::newRow("Adobe RGB screen") << "a98.icc"
                                          << "" << true;
        QTest::newRow("Adobe RGB screen, photo in ROMM RGB") << "a98.icc"
                                                             << "rommrgb.icc" << true;
        QTest::newRow("ROMM RGB screen") << "rommrgb.icc"
                                         << "" << true;
        QTest::newRow("no screen profile") << ""
                                           << "" << false;
        QTest::newRow("grey screen profile: sRGB") << "ps_gray.icc"
                                                   << "" << false;
        QTest::newRow("broken screen profile: sRGB") << "kein Profil"
                                                     << "" << false;
    }
    void shownInTheScreensColours() {
        QFETCH(QString, screen);
        QFETCH(QString, photoProfile);
        QFETCH(bool, turned);
        const QString profiles = QStringLiteral("/usr/share/color/icc/ghostscript/");
        // Gives an empty array if the file cannot be opened; the check below uses this to find out
        // whether the package is installed.
        const auto bytesOf = [&](const QString& name) {
            QFile file(profiles + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        if (bytesOf(QStringLiteral("a98.icc")).isEmpty())
            QSKIP("Ghostscript's colour profiles (libgs-common) are not installed");
        // A name ending in .icc is read from the folder. Other text is itself the profile's
        // content, which makes "kein Profil" a broken profile and the empty string no profile.
        const QByteArray screenIcc = screen.endsWith(QLatin1String(".icc")) ? bytesOf(screen) : screen.toUtf8();
        // A real photograph, with fine detail and saturated colours.
        QImage photo = QImage(QStringLiteral("/usr/share/wallpapers/Kite/contents/images/1280x800.jpg"));
        if (photo.isNull())
            QSKIP("the wallpapers of plasma-workspace-wallpapers are not installed");
        photo = photo.convertToFormat(QImage::Format_RGB32);
        const QColorSpace own = photoProfile.isEmpty() ? QColorSpace(QColorSpace::SRgb)
                                                       : QColorSpace::fromIccProfile(bytesOf(photoProfile));
        QVERIFY(own.isValid());
        photo.setColorSpace(own);
        const QString file = path("bildschirm.jpg");
        QVERIFY(photo.save(file, "jpeg", 95)); // with its profile, unless sRGB
        // The photo is read back so that the reference contains the same JPEG loss as the picture
        // under test. The colour space is then set again explicitly, so that the conversions below
        // start from the intended one.
        photo = QImage(file).convertToFormat(QImage::Format_RGB32);
        photo.setColorSpace(own);

        const QColorSpace target = turned ? QColorSpace::fromIccProfile(screenIcc) : QColorSpace(QColorSpace::SRgb);
        QVERIFY(target.isValid());
        // Colours are converted at full size and reduced afterwards. 1280 x 800 fits the box as
        // 800 x 500.
        const QImage expected = testing::areaAverage(photo.convertedToColorSpace(target), QSize(800, 500));
        const QImage inSrgb = testing::areaAverage(photo.convertedToColorSpace(QColorSpace::SRgb), QSize(800, 500));

        bildreigen::screencolours::setProfile(screenIcc);
        // The screen's profile is set for the whole process. The guard resets it on each way out,
        // including the early return of a failed check; otherwise later tests would get their
        // colours in this screen's profile.
        const auto plain = qScopeGuard([] { bildreigen::screencolours::setProfile({}); });
        // With true as the second value the image has the fitted size itself. A plain decode could
        // only offer 1280 x 800 or 640 x 400 here, and neither is the 800 x 500 expected.
        const Picture shown = Picture::fromFile(file, Picture::Decode{QSize(800, 600), true});
        QCOMPARE(shown.image().size(), QSize(800, 500));
        const double db = testing::psnr(shown.image(), expected);
        QVERIFY2(db >= 40.0, qPrintable(QStringLiteral("%1 dB to the reference").arg(db)));
        // Ten decibels are about a factor of three in the error. Where sRGB is the expected
        // result, this comparison would be of a picture with itself, so it is left out.
        if (turned) // the screen's profile matters on this photo
            QVERIFY2(testing::psnr(inSrgb, expected) < db - 10,
                     qPrintable(QStringLiteral("%1 dB in sRGB").arg(testing::psnr(inSrgb, expected))));

        // Saved in another format, the pixels are sRGB's, whatever the screen.
        shown.saveToFile(path("bildschirm.png"));
        const QImage saved = QImage(path("bildschirm.png")).convertToFormat(QImage::Format_RGB32);
        // Compared at full size: the save goes back to the file and neither the reduced image nor
        // its screen colours may end up in it.
        const QImage savedExpected = photo.convertedToColorSpace(QColorSpace::SRgb);
        const double savedDb = testing::psnr(saved, savedExpected);
        QVERIFY2(savedDb >= 40.0, qPrintable(QStringLiteral("saved: %1 dB to sRGB").arg(savedDb)));
    }

    // Real photographs from Debian's packages, each drawn as a reference renders it: upright by its
    // EXIF orientation, its colour profile turned into sRGB, reduced by the exact area average.
    // The reference is ImageMagick's reading (its own EXIF and colour code); the photos are the
    // installed wallpapers of KDE Plasma and MATE (one size of each; the largest are in the settled
    // views' end-to-end test), the JPEG test pictures of gdk-pixbuf (cameras that store their
    // orientation as a signed long, a colour profile, a 13 MP phone photo, progressive and grey
    // files) and the files of photos/corpus, from the sources of libjpeg-turbo, Pillow and
    // ExifTool (22 camera makers' EXIF blocks, every orientation, sampling from 4:4:4 to 4:1:0,
    // arithmetic coding, restart markers, CMYK, a multi-picture and a truncated file).
    void realPhotosAsAReferenceDrawsThem_data() {
        QTest::addColumn<QString>("photo");
        QStringList photos;
        for (const QFileInfo& wallpaper :
             QDir(QStringLiteral("/usr/share/wallpapers")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir images(wallpaper.filePath() + QStringLiteral("/contents/images"));
            const QStringList sizes = images.entryList({QStringLiteral("*.jpg")}, QDir::Files);
            for (const char* wanted : {"1920x1080.jpg", "1622x2880.jpg"})
                if (sizes.contains(QLatin1String(wanted)))
                    photos << images.filePath(QLatin1String(wanted));
            // A wallpaper that lacks the usual size is represented by its first file in order of
            // name, so it is not dropped.
            if (!sizes.contains(QStringLiteral("1920x1080.jpg")) && !sizes.isEmpty())
                photos << images.filePath(sizes.constFirst());
        }
        for (const char* folder : {"abstract", "desktop", "nature"})
            for (const QString& name : QDir(QStringLiteral("/usr/share/backgrounds/mate/%1").arg(QLatin1String(folder)))
                                           .entryList({QStringLiteral("*.jpg")}, QDir::Files))
                if (!name.contains(QLatin1Char('_'))) // not the larger sizes of a picture listed already
                    photos << QStringLiteral("/usr/share/backgrounds/mate/%1/%2").arg(QLatin1String(folder), name);
        const QString pixbuf = QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/");
        for (const char* name : {"bug143608-comment.jpg", "bug725582-testrotate.jpg", "dpi.jpeg", "icc-profile.jpeg",
                                 "issue70.jpg", "test-images/reftests/cat.jpg"})
            photos << pixbuf + QLatin1String(name);
        // Only installed files become rows. The last four parts of the path serve as the row's
        // name, which keeps it short but still tells apart files of the same name in different
        // folders.
        for (const QString& photo : photos)
            if (QFile::exists(photo))
                QTest::newRow(qPrintable(photo.section(QLatin1Char('/'), -4))) << photo;
        // The folder comes from the build as a macro, which must expand to a string literal, since
        // QStringLiteral does not accept a variable.
        const QDir corpus(QStringLiteral(BILDREIGEN_PHOTO_CORPUS));
        const QStringList files = corpus.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.mpo")}, QDir::Files);
        QVERIFY2(files.size() >= 40, qPrintable(corpus.path())); // the project's own: always there
        for (const QString& name : files)
            QTest::newRow(qPrintable(QStringLiteral("corpus/") + name)) << corpus.filePath(name);
        // The last entry is a picture of gdk-pixbuf. If it is not there, an extra row with an
        // empty name is added, which the test skips, so the gap shows in the results while the
        // installed photos are still tested.
        if (photos.isEmpty() || !QFile::exists(photos.constLast()))
            QTest::newRow("(packages missing)") << QString();
    }
    void realPhotosAsAReferenceDrawsThem() {
        QFETCH(QString, photo);
        if (photo.isEmpty())
            QSKIP("plasma-workspace-wallpapers, mate-backgrounds and gdk-pixbuf-tests are not all installed");
        // ImageMagick: upright, and turned into sRGB from the file's own profile (a file without one
        // is taken to be sRGB already).
        const QString reference = path("referenz.ppm");
        QProcess convert;
        // The picture is turned upright and then converted to sRGB. PPM has neither an orientation
        // nor a profile, so reading the result back cannot apply either of them a second time.
        convert.start(QStringLiteral("convert"),
                      {photo, QStringLiteral("-auto-orient"), QStringLiteral("-profile"),
                       QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc"), QStringLiteral("-depth"),
                       QStringLiteral("8"), QStringLiteral("PPM:") + reference});
        QVERIFY(convert.waitForFinished(120000) && convert.exitCode() == 0);
        const QImage full = QImage(reference).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!full.isNull());

        const Picture shown = Picture::fromFile(photo, Picture::Decode{QSize(800, 600), true});
        QCOMPARE(shown.size(), full.size()); // upright
        const QImage drawn = shown.image();  // the settled rendering for the box
        // The reference is reduced to the size actually drawn, so a picture smaller than the box
        // is compared pixel by pixel.
        const double db = testing::psnr(drawn, testing::areaAverage(full, drawn.size()));
        QVERIFY2(db >= 35.0, qPrintable(QStringLiteral("%1 dB to the reference").arg(db)));
    }

    // A picture with a colour profile is shown in sRGB.
    void colourProfileToSrgb() {
        QImage wide(QSize(64, 48), QImage::Format_RGB32);
        wide.fill(QColor(40, 160, 90));
        // Setting the colour space only labels the pixels; their numbers stay 40, 160, 90 but now
        // mean Adobe RGB colours. JPEG stores them with that profile.
        wide.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        const QString file = path("adobe.jpg");
        QVERIFY(wide.save(file, "jpeg", 100));
        const QColor expected = wide.convertedToColorSpace(QColorSpace::SRgb).pixelColor(32, 24);
        // Guards the test itself: if the conversion hardly changed the colour, ignoring the
        // profile would pass unnoticed. The margin of 8 is twice the tolerance of 4 allowed below.
        QVERIFY(qAbs(expected.red() - 40) > 8 || qAbs(expected.green() - 160) > 8); // the profile matters

        const Picture picture = Picture::fromFile(file, QSize(800, 600));
        QCOMPARE(picture.image().colorSpace(), QColorSpace(QColorSpace::SRgb));
        const QColor shown = picture.image().pixelColor(32, 24);
        QVERIFY2(qAbs(shown.red() - expected.red()) <= 4 && qAbs(shown.green() - expected.green()) <= 4 &&
                     qAbs(shown.blue() - expected.blue()) <= 4,
                 qPrintable(shown.name() + " vs " + expected.name()));
        // Saved in another format (row by row), the pixels are the ones shown.
        picture.saveToFile(path("adobe.png"));
        const QColor saved = QImage(path("adobe.png")).pixelColor(32, 24);
        QVERIFY2(qAbs(saved.red() - expected.red()) <= 4 && qAbs(saved.green() - expected.green()) <= 4 &&
                     qAbs(saved.blue() - expected.blue()) <= 4,
                 qPrintable(saved.name() + " vs " + expected.name()));
    }

    // A panorama larger than the budget for a whole picture: written at full size row by row
    // where the format allows it, refused before anything is written where it does not.
    void panoramaIsSavedWhole_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("written");
        QTest::newRow("PNG") << "panorama.png" << 1 << true;
        QTest::newRow("PPM") << "panorama.ppm" << 1 << true;
        QTest::newRow("XPM: whole pictures only") << "panorama.xpm" << 1 << false;
        // Orientation 6 makes the first upright row out of a column of the stored picture, so rows
        // cannot be passed on as they are decoded. Even PNG is refused then.
        QTest::newRow("PNG, to be turned") << "panorama-gedreht.png" << 6 << false;
    }
    void panoramaIsSavedWhole() {
        QFETCH(QString, target);
        QFETCH(int, orientation);
        QFETCH(bool, written);
        // 289 million pixels, over 1 GiB at four bytes each. Being square, the picture keeps its
        // size when turned, so the same comparison holds for both orientations.
        const QSize size(17000, 17000);
        const QString file = path(QStringLiteral("panorama-%1.jpg").arg(orientation));
        // Writing a file this large is slow, so it is made once for each orientation and shared by
        // the rows.
        if (!QFile::exists(file))
            QVERIFY(testing::saveFlatJpeg(size, QColor(30, 120, 200), file, orientation));
        Picture picture;
        picture.load(file, QSize(800, 600));
        QCOMPARE(picture.size(), size);

        QTemporaryDir out;
        const QString saved = out.filePath(target);
        // The peak is reset after loading and read at once, so the difference taken later covers
        // the save alone and not the decode before it.
        testing::resetPeakResident();
        const double before = testing::residentMiB("VmHWM:");
        try {
            picture.saveToFile(saved);
            QVERIFY2(written, "no error raised");
        } catch (const Error& e) {
            QVERIFY(!written);
            QCOMPARE(e.message(), QStringLiteral("Das Bild ist zu groß, um es in diesem Format zu speichern."));
        }
        const double peak = testing::residentMiB("VmHWM:") - before;
        // Holding the whole picture would take over 1100 MiB, so a limit of 64 proves that it was
        // written in rows. It applies to refused saves too: the refusal must come before the
        // memory is taken.
        QVERIFY2(peak < 64, qPrintable(QStringLiteral("%1 MiB").arg(peak)));
        if (written) {
            // Only the size is asked for, which the reader takes from the header; decoding the
            // picture would need the memory that the test has just shown to be avoided.
            QImageReader back(saved);
            QCOMPARE(back.size(), size);
        } else {
            QVERIFY(QDir(out.path()).isEmpty());
        }
    }

    // A 96-megapixel photo shows from an eighth of its pixels and is written in full.
    void veryLargePicture() {
        const QString file = path("riesig.jpg");
        {
            // The image takes about 384 MB. The block around it frees that before the picture is
            // loaded, so the two are not held at the same time.
            QImage huge(QSize(12000, 8000), QImage::Format_RGB32);
            huge.fill(QColor(90, 140, 200));
            QPainter painter(&huge);
            painter.fillRect(0, 0, 6000, 4000, QColor(200, 80, 40));
            painter.end();
            QVERIFY(huge.save(file, "jpeg", 80));
        }
        Picture picture;
        picture.load(file, QSize(800, 600));
        QCOMPARE(picture.size(), QSize(12000, 8000));
        // An eighth of each side, so 1500 x 1000 are one 64th of the pixels. They still cover the
        // 800 x 533 that fit the box.
        QCOMPARE(picture.image().size(), QSize(1500, 1000));
        picture.saveToFile(path("riesig.png"));
        QImageReader written(path("riesig.png"));
        QCOMPARE(written.size(), QSize(12000, 8000));
        // The temporary folder lasts until the end of the run, so the large result is removed
        // right away.
        QFile::remove(path("riesig.png"));
    }
};

// No window system is needed: QImage, and QPainter drawing on one, work with a plain
// QCoreApplication, so the tests also run without a display. The class is declared in a source
// file, which is why moc's output is included after it.
QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
