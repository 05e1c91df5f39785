/*
 * Writes picture files and folders for tests, and builds JPEG byte arrays with chosen
 * peculiarities. The file writers go through require(), so a failure ends the program instead of
 * returning an error. The byte builders start from a small valid JPEG made by encoded() and patch,
 * repeat or cut its segments at offsets found by markerAt(); withExifOrientation works on the
 * caller's JPEG instead.
 */
#include "support/fixtures.h"

#include <QBuffer>
#include <QImageWriter>

#include "photos/photo.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <cmath>

namespace testing {

namespace {
// A fixture that cannot be made stops the whole test program: no test may go on without it.
void require(bool made, const QString& path) {
    if (!made)
        qFatal("cannot write the fixture %s", qPrintable(path));
}
} // namespace

void writeJpeg(const QString& path, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    require(image.save(path, "jpeg", 90), path);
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
    // Lines stand a fortieth of the width apart, at least 8 pixels: 20 apart at a width of 800.
    const int step = qMax(8, size.width() / 40);
    for (int x = 0; x < size.width(); x += step)
        painter.drawLine(x, 0, x + size.height() / 3, size.height());
    // Painting has to end before the image is encoded.
    painter.end();
    require(image.save(path, "jpeg", quality), path);
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as failure; an empty array makes an empty file.
    require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), path);
}

void writePhotoJpeg(const QString& path, QSize size, int quality, bool progressive) {
    require(saveJpeg(cameraLikePhoto(size), path, quality, progressive), path);
}

// `jpeg` must begin with its two-byte start marker, because the new segment goes right behind it,
// ahead of any segments already there.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation, int type) {
    // Big-endian TIFF header, one IFD entry: tag 0x0112 (orientation), the type asked for, count 1.
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    // Byte 19 is the low byte of the entry's big-endian type field.
    exif[19] = char(type);
    // Type 3 is a 16-bit value, which sits in the first two bytes of the four-byte field. Other
    // types get the number as a 32-bit big-endian value, so it lands in the last byte.
    if (type == 3) {
        exif += char(0);
        exif += char(orientation);
        exif += QByteArray(2, '\0'); // padding of the value field
    } else {
        exif += QByteArray(3, '\0');
        exif += char(orientation);
    }
    exif += QByteArray(4, '\0'); // no next IFD
    QByteArray segment("\xff\xe1", 2);
    // A segment's length counts its own two bytes but not the marker: 32 bytes of EXIF give 34.
    const int length = int(exif.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

namespace {

QByteArray encoded(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Where the marker `code` (0xFFxx) first stands after the start marker.
qsizetype markerAt(const QByteArray& jpeg, uchar code, qsizetype from = 2) {
    // A plain byte search that does not walk the segments; it gives -1 when the marker is absent.
    return jpeg.indexOf(QByteArray("\xff", 1) + char(code), from);
}

} // namespace

QByteArray jpegClaimingSize(QSize size, bool progressive) {
    QByteArray bytes = encoded(QSize(16, 16), progressive);
    // The frame header has marker, length (2 bytes) and precision (1) before the height at offset
    // 5 and the width at 7. Both are 16-bit big-endian: 40000 becomes 0x9c 0x40. The compressed
    // data still describes 16 by 16 pixels.
    const qsizetype sof = markerAt(bytes, progressive ? 0xc2 : 0xc0);
    bytes[sof + 5] = char(size.height() >> 8);
    bytes[sof + 6] = char(size.height() & 0xff);
    bytes[sof + 7] = char(size.width() >> 8);
    bytes[sof + 8] = char(size.width() & 0xff);
    return bytes;
}

QByteArray jpegWithScans(int scans) {
    const QByteArray bytes = encoded(QSize(64, 64), true);
    const qsizetype first = markerAt(bytes, 0xda);
    // The first scan runs from its SOS marker to the next marker that is not a restart or stuffing.
    qsizetype end = first + 2;
    for (;;) {
        // Searching from end + 1 steps past the 0xff just examined.
        end = bytes.indexOf(char(0xff), end + 1);
        const auto next = uchar(bytes.at(end + 1));
        if (next != 0x00 && !(next >= 0xd0 && next <= 0xd7))
            break;
    }
    const QByteArray scan = bytes.mid(first, end - first);
    // The copies go directly behind the first scan, before any tables for later scans, so they
    // decode with the tables it used.
    QByteArray bomb = bytes.left(end);
    const qsizetype present = bytes.count(QByteArray("\xff\xda", 2));
    // Scans already there count towards the total: with 10 present, asking for 100 adds 90. Asking
    // for fewer than are present removes none.
    for (qsizetype i = present; i < scans; ++i)
        bomb += scan;
    bomb += bytes.mid(end);
    return bomb;
}

QByteArray jpegHeaderOnly() {
    const QByteArray bytes = encoded(QSize(64, 48), false);
    const qsizetype sos = markerAt(bytes, 0xda);
    // The length includes its own two bytes, so the cut falls exactly where the compressed data
    // would start. With three components it is 12, which keeps 14 bytes from the marker on.
    const int length = (uchar(bytes.at(sos + 2)) << 8) | uchar(bytes.at(sos + 3));
    return bytes.left(sos + 2 + length);
}

// `write` gets each file's full path and its index in `names`; without one, each file is an 8 by 8
// JPEG. An existing folder is accepted, and no names leave it as it is.
QString makeFolder(const QString& root, const QString& name, const QStringList& names, const FileWriter& write) {
    const QString path = root + QLatin1Char('/') + name;
    if (!QDir().mkpath(path))
        qFatal("cannot make the folder %s", qPrintable(path));
    for (int i = 0; i < names.size(); ++i) {
        const QString file = path + QLatin1Char('/') + names[i];
        if (write)
            write(file, i);
        else
            writeJpeg(file, QSize(8, 8));
    }
    return path;
}

// The current directory belongs to the whole process, so a test that changes it would affect later
// ones; the destructor restores it on early returns too.
CurrentDirectoryGuard::CurrentDirectoryGuard() : m_saved(QDir::currentPath()) {
}
CurrentDirectoryGuard::~CurrentDirectoryGuard() {
    QDir::setCurrent(m_saved);
}

} // namespace testing
