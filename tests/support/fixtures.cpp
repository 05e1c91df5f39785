#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace testing {

void writeJpeg(const QString& path, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY2(image.save(path, "jpeg", 90), qPrintable(path));
}

void writeDetailedJpeg(const QString& path, QSize size, int quality) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(250, 220, 40));
    gradient.setColorAt(0.5, QColor(30, 140, 60));
    gradient.setColorAt(1, QColor(20, 40, 160));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255), qMax(1, size.width() / 400)));
    const int step = qMax(8, size.width() / 40);
    for (int x = 0; x < size.width(); x += step)
        painter.drawLine(x, 0, x + size.height() / 3, size.height());
    painter.end();
    QVERIFY2(image.save(path, "jpeg", quality), qPrintable(path));
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

CurrentDirectoryGuard::CurrentDirectoryGuard() : m_saved(QDir::currentPath()) {
}
CurrentDirectoryGuard::~CurrentDirectoryGuard() {
    QDir::setCurrent(m_saved);
}

} // namespace testing
