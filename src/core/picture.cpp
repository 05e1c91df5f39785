#include "picture.h"

#include "drawingrule.h"
#include "error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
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

// Opens `file` for reading; a folder counts as a file that cannot be opened.
void openForReading(QFile& file) {
    if (QFileInfo(file.fileName()).isDir() || !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht geöffnet werden.").arg(displayName(file.fileName())));
}

QByteArray readWholeFile(const QString& fileName) {
    QFile file(fileName);
    openForReading(file);
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(fileName)));
    return data;
}

// The reader for `fileName`'s extension; throws for an extension that is not registered.
QByteArray formatFor(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix();
    if (extension.isEmpty())
        return {};
    QByteArray format = Picture::formatForExtension(extension);
    if (format.isEmpty())
        throw Error(QStringLiteral("Unknown picture extension"));
    return format;
}

void prepare(QImageReader& reader, const QByteArray& format) {
    // The reader is chosen by the extension alone; content only decides for names without one.
    reader.setAutoDetectImageFormat(format.isEmpty());
    reader.setAutoTransform(true);
}

QString unreadable(const QString& fileName) {
    return QStringLiteral("Die Datei „%1“ ist kein lesbares Bild.").arg(displayName(fileName));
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

QSize Picture::readSize(const QString& fileName) {
    const QByteArray format = formatFor(fileName);
    QFile file(fileName);
    openForReading(file);
    QImageReader reader(&file, format);
    prepare(reader, format);
    const QSize stored = reader.size();
    if (!reader.canRead() || !stored.isValid())
        throw Error(unreadable(fileName));
    return swapsSides(reader.transformation()) ? stored.transposed() : stored;
}

void Picture::load(const QString& fileName, QSize decodeBox) {
    const QByteArray format = formatFor(fileName);
    QByteArray data = readWholeFile(fileName);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    prepare(reader, format);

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
        throw Error(unreadable(fileName));
    if (!upright.isValid())
        upright = image.size();

    m_data = std::move(data);
    m_format = detected;
    m_size = upright;
    m_image = std::move(image);
    ++m_generation;
}

namespace {

bool isJpegFormat(const QByteArray& format) {
    return format == "jpeg";
}

// Formats the picture object can read but not write.
bool isReadOnlyFormat(const QByteArray& format) {
    return format == "ico" || format == "cur" || format == "icns" || format == "gif";
}

QString unwritable(const QString& path) {
    return QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden.").arg(QFileInfo(path).fileName());
}

} // namespace

void Picture::saveToFile(const QString& path) const {
    if (isEmpty())
        return;
    const QString extension = QFileInfo(path).suffix();
    const QByteArray format = formatForExtension(extension);
    if (format.isEmpty())
        throw Error(QStringLiteral("Unknown picture extension"));
    if (isReadOnlyFormat(format))
        throw Error(QStringLiteral("Bilder können nicht im Format „%1“ gespeichert werden.").arg(extension));

    // A temporary file beside the target replaces it only once it is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(unwritable(path));
    if (isJpegFormat(format) && isJpegFormat(m_format)) {
        if (file.write(m_data) != m_data.size())
            throw Error(unwritable(path));
    } else {
        QBuffer buffer;
        buffer.setData(m_data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, m_format);
        reader.setAutoTransform(true);
        reader.setAllocationLimit(0); // writing needs every pixel, however large the photo
        const QImage full = reader.read();
        if (full.isNull())
            throw Error(QStringLiteral("Das Bild kann nicht gelesen werden."));
        QImageWriter writer(&file, format);
        if (!writer.write(full))
            throw Error(unwritable(path));
    }
    if (!file.commit())
        throw Error(unwritable(path));
}

void Picture::clear() {
    m_data.clear();
    m_format.clear();
    m_size = QSize(0, 0);
    m_image = QImage();
    ++m_generation;
}

} // namespace bildreigen
