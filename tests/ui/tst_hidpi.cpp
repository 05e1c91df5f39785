// On a screen of twice the density (QT_SCALE_FACTOR=2), the picture is drawn from pixels made for
// the device, not from a rendering at the logical size scaled up.

#include "core/pictureloader.h"
#include "photos/photo.h"
#include "support/picturebox.h"
#include "ui/picturebox.h"

#include <QApplication>
#include <QPaintDevice>
#include <QPaintEngine>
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

// A paint device that keeps nothing but the images drawn on it (their cache keys), as they reach
// the paint engine: a copy made while painting arrives with another key.
class ImageRecorder final : public QPaintDevice {
public:
    explicit ImageRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QList<qint64>& drawn() const { return m_engine.drawn; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default: // dots per inch
            return 96;
        }
    }

private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
            drawn.append(image.cacheKey());
        }
        Type type() const override { return QPaintEngine::User; }
        QList<qint64> drawn;
    };
    QSize m_size;
    mutable Engine m_engine;
};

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

    // A paint draws the rendering the box holds, as it is held: no copy of the picture is made
    // for a paint (on a large view at twice the density that copy cost 60 ms a paint).
    void paintDrawsTheHeldPixels() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("fein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(2400, 1800)), file, 95));
        testing::FittedBox fitted(QSize(400, 300));
        PictureBox& box = fitted.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.showFile(file);
        QTRY_VERIFY(!box.picture().isEmpty() && box.picture().isSettledFor(box.deviceBox()));
        QCOMPARE(box.rendering().size(), QSize(800, 600));
        const qint64 held = box.rendering().cacheKey();
        ImageRecorder recorder(box.size());
        box.render(&recorder);
        QCOMPARE(recorder.drawn(), QList<qint64>{held});
        QCOMPARE(box.rendering().cacheKey(), held);
    }
};

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
