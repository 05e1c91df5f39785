/*
 * Paints a synthetic photograph and writes pictures out as JPEG files; the same size and seed give
 * the same noise, so a test can repeat its picture.
 */
#include "support/photo.h"

#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

namespace testing {

QImage cameraLikePhoto(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_RGB32);
    {
        // The painter ends with this block, before the loops below write to the pixels directly.
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, QColor(230, 180, 90));
        // The seed shifts only the blue part of the middle colour, by 0 to 99: seed 42 gives 112.
        gradient.setColorAt(0.5, QColor(60, 130, 70 + int(seed % 100)));
        gradient.setColorAt(1, QColor(40, 60, 150));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(QColor(250, 250, 250), qMax(1, size.width() / 1200)));
        for (int x = 0; x < size.width(); x += qMax(8, size.width() / 50))
            painter.drawLine(x, 0, x + size.width() / 3, size.height());
    }
    QRandomGenerator noise(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // From -12 to 12, the same for all three channels, so the noise changes brightness;
            // qBound keeps 250 + 12 at 255.
            const int n = int(noise.bounded(25)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

bool saveJpeg(const QImage& image, const QString& path, int quality, bool progressive) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image);
}

} // namespace testing
