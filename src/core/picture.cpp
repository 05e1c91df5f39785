#include "picture.h"

#include "drawingrule.h"
#include "error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <array>
#include <utility>

namespace bildreigen {

namespace {

struct Registration {
    const char* extension;
    const char* format;
};

// The extensions the picture object accepts, and the Qt reader for each.
constexpr std::array kRegistered{
    Registration{"png", "png"},   Registration{"xpm", "xpm"},  Registration{"bmp", "bmp"},
    Registration{"cur", "cur"},   Registration{"ico", "ico"},  Registration{"icns", "icns"},
    Registration{"jpeg", "jpeg"}, Registration{"jpg", "jpeg"}, Registration{"jpe", "jpeg"},
    Registration{"jfif", "jpeg"}, Registration{"tif", "tiff"}, Registration{"tiff", "tiff"},
    Registration{"gif", "gif"},   Registration{"pbm", "pbm"},  Registration{"pgm", "pgm"},
    Registration{"ppm", "ppm"},
};

bool swapsSides(QImageIOHandler::Transformations t) {
    return t.testFlag(QImageIOHandler::TransformationRotate90);
}

QString displayName(const QString& fileName) {
    return QFileInfo(fileName).fileName();
}

QByteArray readWholeFile(const QString& fileName) {
    const QFileInfo info(fileName);
    QFile file(fileName);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht geöffnet werden.").arg(displayName(fileName)));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(fileName)));
    return data;
}

} // namespace

QByteArray Picture::formatForExtension(const QString& extension) {
    for (const auto& r : kRegistered)
        if (extension.compare(QLatin1String(r.extension), Qt::CaseInsensitive) == 0)
            return r.format;
    return {};
}

int jpegScaleDenominator(QSize stored, QSize box) {
    if (box.isEmpty() || stored.isEmpty())
        return 1;
    const QSize needed = fittedSize(stored, box);
    for (int denominator : {8, 4, 2}) {
        if (stored.width() / denominator >= needed.width() && stored.height() / denominator >= needed.height())
            return denominator;
    }
    return 1;
}

void Picture::load(const QString& fileName, QSize decodeBox) {
    const QString extension = QFileInfo(fileName).suffix();
    QByteArray format;
    if (!extension.isEmpty()) {
        format = formatForExtension(extension);
        if (format.isEmpty())
            throw Error(QStringLiteral("Unknown picture extension"));
    }

    QByteArray data = readWholeFile(fileName);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The reader is chosen by the extension alone; content only decides for names without one.
    reader.setAutoDetectImageFormat(format.isEmpty());
    reader.setAutoTransform(true);

    const QByteArray detected = reader.format();
    QSize upright;
    if (detected == "jpeg" && reader.size().isValid()) {
        // The reader works in the stored orientation; the box is meant for the upright picture.
        const QSize stored = reader.size();
        const bool swap = swapsSides(reader.transformation());
        upright = swap ? stored.transposed() : stored;
        const int denominator = jpegScaleDenominator(stored, swap ? decodeBox.transposed() : decodeBox);
        if (denominator > 1)
            reader.setScaledSize(QSize(qMax(1, stored.width() / denominator), qMax(1, stored.height() / denominator)));
    }

    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw Error(QStringLiteral("Die Datei „%1“ ist kein lesbares Bild.").arg(displayName(fileName)));
    if (!upright.isValid())
        upright = image.size();

    m_data = std::move(data);
    m_format = detected;
    m_size = upright;
    m_image = std::move(image);
    ++m_generation;
}

void Picture::clear() {
    m_data.clear();
    m_format.clear();
    m_size = QSize(0, 0);
    m_image = QImage();
    ++m_generation;
}

} // namespace bildreigen
