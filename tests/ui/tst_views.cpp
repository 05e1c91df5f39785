// Every view draws the rendering the loader made for it, at the screen's pixel density (run at
// scale 1, 1.25, 1.5 and 2), and settles: the main box and the large view, side by side, each with
// a rendering of its own.

#include "core/drawingrule.h"
#include "photos/photo.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"
#include "support/picturebox.h"

#include <QTemporaryDir>
#include <QTest>

using namespace bildreigen;

namespace {

constexpr double kSharp = 42.0; // dB against the exact area average at the drawn device size

// The photo in `file` averaged down to `size` exactly: what a settled rendering must come close to.
QImage reference(const QString& file, QSize size) {
    return testing::areaAverage(QImage(file).convertToFormat(QImage::Format_RGB32), size);
}

QString describe(const PictureBox& box) {
    return QStringLiteral("picture %1x%2, rendering %3x%4, drawn %5x%6, ratio %7")
        .arg(box.picture().width())
        .arg(box.picture().height())
        .arg(box.rendering().width())
        .arg(box.rendering().height())
        .arg(box.deviceTarget().width())
        .arg(box.deviceTarget().height())
        .arg(box.devicePixelRatioF());
}

} // namespace

class TestViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

private slots:
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    // The box draws exactly the rendering the loader made for the drawn device size: no second
    // resample, whatever the shape, and it is sharp.
    void boxDrawsTheLoadersRendering_data() {
        QTest::addColumn<QSize>("photo");
        QTest::newRow("4:3") << QSize(2400, 1800);
        QTest::newRow("16:9") << QSize(3200, 1800);
        QTest::newRow("3000 x 2001") << QSize(3000, 2001);
        QTest::newRow("portrait 2001 x 3000") << QSize(2001, 3000);
        QTest::newRow("panorama") << QSize(6000, 1000);
        QTest::newRow("smaller than the box") << QSize(301, 200);
    }
    void boxDrawsTheLoadersRendering() {
        QFETCH(QSize, photo);
        const QString file = m_dir.filePath(QStringLiteral("%1x%2.jpg").arg(photo.width()).arg(photo.height()));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(photo), file, 92));
        testing::FittedBox fitted(QSize(800, 600));
        PictureBox& box = fitted.box;
        const PictureLoader& loader = fitted.loader;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.showFile(file);
        QTRY_VERIFY2_WITH_TIMEOUT(box.isSettled(), qPrintable(describe(box)), 10000);

        const QSize device = box.deviceTarget();
        QCOMPARE(device, fittedSize(photo, box.deviceBox()));
        QCOMPARE(box.rendering().size(), device);
        const auto made = loader.held(file, box.deviceBox());
        QVERIFY(made);
        QCOMPARE(box.rendering().cacheKey(), made->rendering.cacheKey()); // the loader's pixels, as made

        // On screen, pixel for pixel.
        const QImage drawn = box.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(), device));
        QVERIFY2(testing::psnr(drawn, box.rendering().convertToFormat(QImage::Format_RGB32)) > 60,
                 qPrintable(describe(box)));
        if (photo.width() > device.width()) {
            const double db = testing::psnr(drawn, reference(file, device));
            QVERIFY2(db >= kSharp, qPrintable(QStringLiteral("%1 dB; %2").arg(db).arg(describe(box))));
        }
    }

    // Both windows show the same photo: each settles its own rendering, and closing the large view
    // leaves the main box as sharp as it was.
    void bothWindowsSettleTheirOwnRendering() {
        QTemporaryDir dir;
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(5640, 3172)), dir.filePath("foto.jpg"), 92));
        testing::Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        w.chooseFolder(dir.path());
        auto* main = w.control<PictureBox>("AnzeigeBild");
        QTRY_VERIFY_WITH_TIMEOUT(main->isSettled(), 10000);
        const qint64 mainRendering = main->rendering().cacheKey();

        w.click("Vollbild");
        const PictureBox* large = w.form2.BildZeigen();
        QTRY_VERIFY2_WITH_TIMEOUT(large->isSettled(), qPrintable(describe(*large)), 10000);
        QCOMPARE(large->rendering().size(), fittedSize(QSize(5640, 3172), large->deviceBox()));
        const double largeDb = testing::psnr(large->rendering().convertToFormat(QImage::Format_RGB32),
                                             reference(dir.filePath("foto.jpg"), large->deviceTarget()));
        QVERIFY2(largeDb >= kSharp, qPrintable(QString::number(largeDb)));
        // The main box kept its own rendering all along.
        QVERIFY(main->isSettled());
        QCOMPARE(main->rendering().cacheKey(), mainRendering);

        w.form2.close();
        w.settle();
        QTest::qWait(100);
        QVERIFY(main->isSettled());
        QCOMPARE(main->rendering().cacheKey(), mainRendering);
        const double mainDb = testing::psnr(main->rendering().convertToFormat(QImage::Format_RGB32),
                                            reference(dir.filePath("foto.jpg"), main->deviceTarget()));
        QVERIFY2(mainDb >= kSharp, qPrintable(QString::number(mainDb)));
    }

    // Stepping back onto the neighbour decoded ahead shows what was decoded (once a loader thread
    // has seen its file unchanged; the benchmark times it), and it settles there too.
    void steppingBackSettles() {
        QTemporaryDir dir;
        const QString folder = testing::makeFolder(
            dir.path(), QStringLiteral("drei"), {"0.jpg", "1.jpg", "2.jpg"}, [](const QString& file, int i) {
                if (!testing::saveJpeg(testing::cameraLikePhoto(QSize(3000, 2001), quint32(7 + i)), file, 92))
                    qFatal("cannot write %s", qPrintable(file));
            });
        testing::Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        w.chooseFolder(folder);
        w.clickEntry(1);
        auto* main = w.control<PictureBox>("AnzeigeBild");
        QTRY_VERIFY_WITH_TIMEOUT(main->isSettled(), 10000);
        w.settle();
        const QString previous = w.form.PicturePath(0);
        QVERIFY(w.form.pictureLoader().holds(previous, main->deviceBox()));

        w.list()->setFocus();
        QTest::keyClick(w.list(), Qt::Key_Up);
        QCOMPARE(main->awaitedFile(), previous);
        QTRY_COMPARE(main->picture().sourcePath(), previous);
        QCOMPARE(main->awaitedFile(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(main->isSettled(), 10000);
        const double db = testing::psnr(main->rendering().convertToFormat(QImage::Format_RGB32),
                                        reference(previous, main->deviceTarget()));
        QVERIFY2(db >= kSharp, qPrintable(QString::number(db)));
    }
};

QTEST_MAIN(TestViews)
#include "tst_views.moc"
