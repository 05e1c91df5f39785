#include "picture.h"

#include "drawingrule.h"
#include "error.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDateTime>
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

// Decoding for display stays under Qt's default allocation limit; writing every pixel of a large
// photo may take more, up to this much.
constexpr int kFullDecodeLimitMiB = 1024;

} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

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

Picture Picture::decode(QIODevice& device, const QByteArray& format, QSize decodeBox, const QString& name) {
    QImageReader reader(&device, format);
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
        throw Error(unreadable(name));
    if (!upright.isValid())
        upright = image.size();
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);

    Picture picture;
    picture.m_format = detected;
    picture.m_size = upright;
    picture.m_image = std::move(image);
    return picture;
}

Picture Picture::fromFile(const QString& fileName, QSize decodeBox) {
    const QByteArray format = formatFor(fileName);
    QFile file(fileName);
    openForReading(file);
    const std::optional<FileStamp> stamp = FileStamp::of(fileName);
    // Read straight from the file: the compressed bytes never sit in memory as a whole.
    Picture picture = decode(file, format, decodeBox, fileName);
    picture.m_path = QFileInfo(fileName).absoluteFilePath();
    picture.m_stamp = stamp.value_or(FileStamp{});
    return picture;
}

Picture Picture::fromData(const QByteArray& data, const QString& extension, QSize decodeBox) {
    QByteArray format;
    if (!extension.isEmpty()) {
        format = formatForExtension(extension);
        if (format.isEmpty())
            throw Error(QStringLiteral("Unknown picture extension"));
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, format, decodeBox, QStringLiteral("Bild.") + extension);
}

void Picture::load(const QString& fileName, QSize decodeBox) {
    assign(fromFile(fileName, decodeBox));
}

void Picture::assign(Picture&& other) {
    const auto generation = m_generation;
    *this = std::move(other);
    m_generation = generation + 1;
}

void Picture::clear() {
    assign(Picture());
}

bool Picture::covers(QSize box) const {
    if (isEmpty())
        return true;
    const QSize needed = fittedSize(m_size, box).boundedTo(m_size);
    return m_image.width() >= needed.width() && m_image.height() >= needed.height();
}

bool Picture::decodeAgainFor(QSize box) {
    if (covers(box) || FileStamp::of(m_path) != m_stamp)
        return false;
    try {
        assign(fromFile(m_path, box));
        return true;
    } catch (const Error&) {
        return false;
    }
}

QImage Picture::rendering(QSize size) const {
    if (isEmpty() || size.isEmpty())
        return {};
    if (m_rendering.size() == size)
        return m_rendering;
    if (m_image.size() == size)
        return m_image;
    return m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void Picture::prepareRendering(QSize size) {
    m_rendering = rendering(size);
}

QByteArray Picture::sourceData() const {
    QFile file(m_path);
    if (FileStamp::of(m_path) != m_stamp || !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Die Datei „%1“ hat sich seit dem Laden geändert.").arg(displayName(m_path)));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError || data.size() != m_stamp.size)
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(m_path)));
    return data;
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

    // Read the source before the target is touched: it may be the same file.
    const QByteArray data = sourceData();
    QImage full;
    if (!(isJpegFormat(format) && isJpegFormat(m_format))) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, m_format);
        reader.setAutoTransform(true);
        // Every pixel, however large the photo: the readers' limit is raised for this read alone.
        const int usualLimit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(kFullDecodeLimitMiB);
        full = reader.read();
        QImageReader::setAllocationLimit(usualLimit);
        if (full.isNull())
            throw Error(QStringLiteral("Das Bild ist zu groß, um es in diesem Format zu speichern."));
        if (full.colorSpace().isValid() && full.colorSpace() != QColorSpace(QColorSpace::SRgb))
            full.convertToColorSpace(QColorSpace::SRgb);
    }

    // A temporary file beside the target replaces it only once it is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(unwritable(path));
    if (full.isNull()) {
        if (file.write(data) != data.size())
            throw Error(unwritable(path));
    } else {
        QImageWriter writer(&file, format);
        if (!writer.write(full))
            throw Error(unwritable(path));
    }
    if (!file.commit())
        throw Error(unwritable(path));
}

} // namespace bildreigen
