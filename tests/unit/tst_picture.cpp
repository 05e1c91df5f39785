#include "error.h"
#include "fixtures.h"
#include "picture.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using bildreigen::Error;
using bildreigen::Picture;

class TestPicture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static QString loadError(Picture& picture, const QString& file) {
        try {
            picture.load(file);
        } catch (const Error& error) {
            return error.message();
        }
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        testing::writeJpeg(path("rot.jpg"), QSize(300, 200), Qt::red);
        testing::writeJpeg(path("blau.JPG"), QSize(64, 48), Qt::blue);
        QImage png(QSize(20, 10), QImage::Format_ARGB32);
        png.fill(Qt::green);
        QVERIFY(png.save(path("gruen.png")));
        QVERIFY(QFile::copy(path("gruen.png"), path("png-als.jpg")));
        QVERIFY(QFile::copy(path("rot.jpg"), path("ohneendung")));
        QVERIFY(QFile::copy(path("rot.jpg"), path("rot.txt")));
        testing::writeBytes(path("kaputt.jpg"), "Das ist kein Bild.");
        testing::writeBytes(path("leer.jpg"), {});
        QVERIFY(QDir(m_dir.path()).mkdir("Ordner.jpg"));
    }

    void startsEmpty() {
        const Picture picture;
        QVERIFY(picture.isEmpty());
        QCOMPARE(picture.size(), QSize(0, 0));
    }

    void loadsByExtension_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpg") << "rot.jpg" << QSize(300, 200) << QByteArray("jpeg");
        QTest::newRow("extension in capitals") << "blau.JPG" << QSize(64, 48) << QByteArray("jpeg");
        QTest::newRow("png") << "gruen.png" << QSize(20, 10) << QByteArray("png");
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
        QFile original(path(file));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(picture.sourceData(), original.readAll());
    }

    // Every failure leaves the previous picture in place.
    void failedLoadKeepsPicture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown extension") << "rot.txt"
                                           << "Unknown picture extension";
        QTest::newRow("text named jpg") << "kaputt.jpg"
                                        << "Die Datei „kaputt.jpg“ ist kein lesbares Bild.";
        QTest::newRow("empty file") << "leer.jpg"
                                    << "Die Datei „leer.jpg“ ist kein lesbares Bild.";
        QTest::newRow("png named jpg") << "png-als.jpg"
                                       << "Die Datei „png-als.jpg“ ist kein lesbares Bild.";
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
        const auto generation = picture.generation();
        QCOMPARE(loadError(picture, path(file)), message);
        QCOMPARE(picture.size(), QSize(300, 200));
        QCOMPARE(picture.image().pixelColor(150, 100).red() > 200, true);
        QCOMPARE(picture.generation(), generation);
    }

    // The header alone tells the size, with the same reader choice and errors as a load.
    void readSize_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("jpg") << "rot.jpg" << QSize(300, 200) << QString();
        QTest::newRow("png") << "gruen.png" << QSize(20, 10) << QString();
        QTest::newRow("no extension") << "ohneendung" << QSize(300, 200) << QString();
        QTest::newRow("unknown extension") << "rot.txt" << QSize() << "Unknown picture extension";
        QTest::newRow("text named jpg") << "kaputt.jpg" << QSize() << "Die Datei „kaputt.jpg“ ist kein lesbares Bild.";
        QTest::newRow("png named jpg") << "png-als.jpg" << QSize() << "Die Datei „png-als.jpg“ ist kein lesbares Bild.";
        QTest::newRow("folder") << "Ordner.jpg" << QSize() << "Die Datei „Ordner.jpg“ kann nicht geöffnet werden.";
        QTest::newRow("missing") << "fehlt.jpg" << QSize() << "Die Datei „fehlt.jpg“ kann nicht geöffnet werden.";
    }
    void readSize() {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QString, message);
        try {
            QCOMPARE(Picture::readSize(path(file)), size);
            QVERIFY(message.isEmpty());
        } catch (const Error& error) {
            QCOMPARE(error.message(), message);
        }
    }

    // What each target extension writes: the source bytes, every pixel anew, or an error.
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
        if (!QFile::exists(source))
            testing::writeDetailedJpeg(source, QSize(1200, 900));
        Picture picture;
        picture.load(source, QSize(200, 150));
        QCOMPARE(picture.image().size(), QSize(300, 225));

        QTemporaryDir out;
        const QString file = out.filePath(target);
        testing::writeBytes(file, "alt"); // an existing file the save replaces, or must leave alone
        try {
            picture.saveToFile(file);
            QVERIFY2(error.isEmpty(), "no error raised");
        } catch (const Error& e) {
            QCOMPARE(e.message(), error);
        }
        QFile result(file);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray bytes = result.readAll();
        if (written.isEmpty()) {
            QCOMPARE(bytes, QByteArray("alt"));
        } else if (written == "same bytes") {
            QFile original(source);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(bytes, original.readAll());
        } else {
            QImage back;
            QVERIFY(back.loadFromData(bytes, written.constData()));
            QCOMPARE(back.size(), QSize(1200, 900));
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{target}); // no temporary left behind
    }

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
        QTest::newRow("folder that cannot hold files") << "/proc/bildreigen-test/bild.jpg";
        QTest::newRow("target is a folder") << "Ordner.jpg";
    }
    void failedWriteIsAnError() {
        QFETCH(QString, target);
        const QString file = target.startsWith('/') ? target : path(target);
        Picture picture;
        picture.load(path("rot.jpg"));
        try {
            picture.saveToFile(file);
            QFAIL("no error raised");
        } catch (const Error& e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden.").arg(QFileInfo(file).fileName()));
        }
    }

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
        QVERIFY(picture.generation() > generation);
    }

    // The bytes to write again come from the file, and only while it is the file that was read.
    void sourceDataOnlyWhileUnchanged() {
        const QString file = path("wechsel.jpg");
        testing::writeJpeg(file, QSize(40, 30), Qt::red);
        Picture picture;
        picture.load(file);
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(picture.sourceData(), original.readAll());
        original.close();
        testing::writeDetailedJpeg(file, QSize(400, 300)); // another size: the stamp tells
        QVERIFY_THROWS_EXCEPTION(Error, picture.sourceData());
        QVERIFY_THROWS_EXCEPTION(Error, picture.saveToFile(path("kopie-von-wechsel.jpg")));
        QVERIFY(!QFile::exists(path("kopie-von-wechsel.jpg")));
    }

    // The scale picks the smallest 1/2, 1/4, 1/8 decode that still covers the fitted size.
    void scaleDenominator_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("expected");
        QTest::newRow("24 MP into the main box") << QSize(6000, 4000) << QSize(800, 600) << 4;
        QTest::newRow("48 MP into the main box") << QSize(12000, 8000) << QSize(800, 600) << 8;
        QTest::newRow("odd sizes stay covered") << QSize(6001, 4001) << QSize(800, 600) << 4;
        QTest::newRow("just too small for 1/4") << QSize(3199, 2133) << QSize(800, 600) << 2;
        QTest::newRow("smaller than the box") << QSize(400, 300) << QSize(800, 600) << 1;
        QTest::newRow("no box: full size") << QSize(6000, 4000) << QSize() << 1;
        QTest::newRow("large view") << QSize(6000, 4000) << QSize(1770, 930) << 4;
        QTest::newRow("large view, smaller photo") << QSize(4000, 3000) << QSize(1770, 930) << 2;
        QTest::newRow("thin sliver") << QSize(10000, 1) << QSize(800, 600) << 8;
    }
    void scaleDenominator() {
        QFETCH(QSize, stored);
        QFETCH(QSize, box);
        QFETCH(int, expected);
        QCOMPARE(bildreigen::jpegScaleDenominator(stored, box), expected);
    }

    // A large photo decoded for the main box keeps its full size as its size, holds only the
    // pixels the box needs, and those are close to an exact downscale of the full decode.
    void decodesForTheBox() {
        const QString file = path("gross.jpg");
        testing::writeDetailedJpeg(file, QSize(3200, 2400));
        Picture picture;
        picture.load(file, QSize(800, 600));
        QCOMPARE(picture.size(), QSize(3200, 2400));
        QCOMPARE(picture.image().size(), QSize(800, 600));

        const QImage full = QImage(file).convertToFormat(QImage::Format_RGB32);
        const QImage reference = full.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage decoded = picture.image().convertToFormat(QImage::Format_RGB32);
        double squared = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                const QRgb a = decoded.pixel(x, y), b = reference.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                    squared += d * d;
            }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (800.0 * 600 * 3)));
        QVERIFY2(psnr >= 30, qPrintable(QString::number(psnr)));
    }
};

QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
