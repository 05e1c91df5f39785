// On a screen of twice the density (QT_SCALE_FACTOR=2), the picture is drawn from pixels made for
// the device, not from a rendering at the logical size scaled up.

#include "core/pictureloader.h"
#include "photos/photo.h"
#include "support/picturebox.h"
#include "ui/picturebox.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace bildreigen;

namespace {

// Sum of the absolute Laplacian of the green channel: how much fine detail an image holds.
double edgeEnergy(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double energy = 0;
    for (int y = 1; y + 1 < rgb.height(); ++y)
        for (int x = 1; x + 1 < rgb.width(); ++x) {
            const auto g = [&](int dx, int dy) { return qGreen(rgb.pixel(x + dx, y + dy)); };
            energy += std::abs(4 * g(0, 0) - g(-1, 0) - g(1, 0) - g(0, -1) - g(0, 1));
        }
    return energy / (double(rgb.width()) * rgb.height());
}

} // namespace

class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void pictureIsSharpAtDevicePixels() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("fein.jpg"));
        const QImage photo = testing::cameraLikePhoto(QSize(2400, 1800));
        QVERIFY(testing::saveJpeg(photo, file, 95));

        testing::FittedBox fitted(QSize(400, 300));
        PictureBox& box = fitted.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.devicePixelRatioF(), 2.0);
        box.showFile(file);
        QTRY_VERIFY(!box.picture().isEmpty() && box.picture().isSettledFor(box.deviceBox()));
        QCOMPARE(box.rendering().size(), QSize(800, 600));

        const QImage shown = box.grab().toImage();
        QCOMPARE(shown.size(), QSize(800, 600));
        const QImage full = QImage(file);
        const double sharp = edgeEnergy(testing::areaAverage(full, QSize(800, 600)));
        const double upscaled = edgeEnergy(testing::areaAverage(full, QSize(400, 300))
                                               .scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const double ours = edgeEnergy(shown);
        QVERIFY2(ours > 0.9 * sharp && ours > 1.5 * upscaled,
                 qPrintable(QStringLiteral("edge energy %1, device rendering %2, 1x scaled up %3")
                                .arg(ours)
                                .arg(sharp)
                                .arg(upscaled)));
    }
};

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
