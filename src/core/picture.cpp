#include "core/picture.h"

#include "core/drawingrule.h"
#include "core/errors.h"
#include "core/jpegdecoder.h"
#include "core/rowwriter.h"
#include "core/screencolours.h"
#include "platform/regularfile.h"
#include "platform/savefile.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <array>
#include <memory>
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
    Registration{"ppm", "ppm"},   Registration{"mpo", "jpeg"}, // a camera's multi-picture file: a JPEG first
};

QString displayName(const QString& fileName) {
    return QFileInfo(fileName).fileName();
}

QString unreadable(const QString& fileName) {
    return QStringLiteral("Die Datei „%1“ ist kein lesbares Bild.").arg(displayName(fileName));
}

// `file` opened for reading; a folder, a pipe or a device counts as a file that cannot be opened.
files::ReadOnlyFile openForReading(const QString& fileName, const files::Folder* folder = nullptr) {
    files::ReadOnlyFile file;
    if (!file.open(fileName, folder))
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht geöffnet werden.").arg(displayName(fileName)));
    return file;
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

bool isJpegFormat(const QByteArray& format) {
    return format == "jpeg";
}

// Formats other than JPEG go through Qt's readers, over the file already opened.
struct QtReader {
    QFile device;
    std::unique_ptr<QImageReader> reader;

    QtReader(files::ReadOnlyFile& file, const QByteArray& format) {
        device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        reader = std::make_unique<QImageReader>(&device, format);
        // The reader is chosen by the extension alone; content only decides for names without one.
        reader->setAutoDetectImageFormat(format.isEmpty());
        reader->setAutoTransform(true);
    }
};

void toSrgb(QImage& image) {
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
}

// Formats the picture object can read but not write.
bool isReadOnlyFormat(const QByteArray& format) {
    return format == "ico" || format == "cur" || format == "icns" || format == "gif";
}

QString unwritable(const QString& path) {
    return QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden.").arg(QFileInfo(path).fileName());
}

QString tooLargeForFormat() {
    return QStringLiteral("Das Bild ist zu groß, um es in diesem Format zu speichern.");
}

// Hands each decoded row to a row writer, for a picture of the size its header said: rows of any
// other size are not this file's (a decoder that lies), and none of them is written.
class RowsToWriter final : public jpeg::RowSink {
public:
    RowsToWriter(RowWriter& writer, QSize stored) : m_writer(writer), m_stored(stored) {}
    bool begin(const jpeg::Header& header) override {
        m_otherSize = header.stored != m_stored;
        return !m_otherSize && m_writer.begin(header.stored);
    }
    bool row(const QRgb* pixels) override { return m_writer.write(pixels); }
    bool otherSize() const { return m_otherSize; }

private:
    RowWriter& m_writer;
    QSize m_stored;
    bool m_otherSize = false;
};

QString cannotRead(const QString& path) {
    return QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(path));
}

QString changedSinceLoading(const QString& path) {
    return QStringLiteral("Die Datei „%1“ hat sich seit dem Laden geändert.").arg(displayName(path));
}

} // namespace

namespace {
FileStamp stampOf(const files::Identity& identity) {
    return FileStamp{identity.size, identity.modified, identity.changed, identity.inode, identity.device};
}
} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path, const files::Folder* folder) {
    files::Identity identity;
    if (!files::statRegular(path, &identity, folder))
        return std::nullopt;
    return stampOf(identity);
}

QByteArray Picture::formatForExtension(const QString& extension) {
    for (const auto& r : kRegistered)
        if (extension.compare(QLatin1String(r.extension), Qt::CaseInsensitive) == 0)
            return r.format;
    return {};
}

int jpegScaleDenominator(QSize stored, QSize box, ScaleUse use) {
    if (box.isEmpty() || stored.isEmpty())
        return 1;
    QSize needed = fittedSize(stored, box);
    if (use == ScaleUse::FirstPaint)
        needed = QSize(needed.width() - needed.width() / 8, needed.height() - needed.height() / 8);
    for (int denominator : {8, 4, 2}) {
        if (stored.width() / denominator >= needed.width() && stored.height() / denominator >= needed.height())
            return denominator;
    }
    return 1;
}

Picture Picture::fromFile(const QString& fileName, QSize decodeBox) {
    return fromFile(fileName, Decode{decodeBox});
}

Picture Picture::fromFile(const QString& fileName, const Decode& decode) {
    const QByteArray format = formatFor(fileName);
    files::ReadOnlyFile file = openForReading(fileName, decode.folder.get());
    Picture picture;
    picture.m_path = files::absolutePath(fileName);
    picture.m_folder = decode.folder;
    picture.m_stamp = stampOf(file.identity());

    if (isJpegFormat(format)) {
        // The box is meant for the upright picture; the decoder works in the stored orientation.
        jpeg::Result header = jpeg::readHeader(file);
        if (header.status != jpeg::Status::Decoded)
            throw Error(unreadable(fileName));
        const QSize upright = header.header.upright();
        jpeg::Request request;
        request.cancelled = decode.cancelled;
        request.preview = !decode.settled;
        request.screenProfile = screencolours::profile(); // shown on the screen, in its colours
        const QSize box = header.header.swapsSides() ? decode.box.transposed() : decode.box;
        request.denominator =
            jpegScaleDenominator(header.header.stored, box, decode.settled ? ScaleUse::Settled : ScaleUse::FirstPaint);
        const bool settle = decode.settled && !decode.box.isEmpty() &&
                            qint64(upright.width()) * upright.height() <= jpeg::kSettleMaxPixels;
        if (settle)
            request.averagedTo = fittedSize(upright, decode.box).boundedTo(upright).expandedTo(QSize(1, 1));
        jpeg::Result result = jpeg::decode(file, request);
        if (result.status != jpeg::Status::Decoded)
            throw Error(unreadable(fileName));
        // A decoder whose answers disagree (another orientation or size than its header said, a
        // first paint where every pixel was asked for) is not asked again and again: the file is
        // unreadable.
        if (result.header.orientation != header.header.orientation || result.header.stored != header.header.stored ||
            (result.preview && !request.preview))
            throw Error(unreadable(fileName));
        picture.m_format = format;
        picture.m_size = upright;
        // Asked to settle, this is the best there will be (a file too large to read whole keeps
        // its scaled decode).
        picture.m_settled = decode.settled;
        picture.m_preview = result.preview;
        picture.m_image = std::move(result.image);
    } else {
        QtReader qt(file, format);
        picture.m_format = qt.reader->format();
        QImage image;
        if (!qt.reader->read(&image) || image.isNull())
            throw Error(unreadable(fileName));
        toSrgb(image);
        picture.m_size = image.size();
        picture.m_image = std::move(image);
    }
    return picture;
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

void Picture::packPixels() {
    m_image = packedPixels(m_image);
}

QImage packedPixels(const QImage& image) {
    if (image.format() != QImage::Format_RGB32)
        return image;
    QImage packed = image.convertToFormat(QImage::Format_RGB888);
    // Where there is no memory for the copy, the pixels stay as they are.
    return packed.isNull() ? image : packed;
}

bool Picture::covers(QSize box) const {
    if (isEmpty())
        return true;
    const QSize needed = fittedSize(m_size, box).boundedTo(m_size);
    return m_image.width() >= needed.width() && m_image.height() >= needed.height();
}

bool Picture::isSettledFor(QSize box) const {
    if (isEmpty())
        return true;
    return !m_preview && (m_image.size() == m_size || (m_settled && covers(box)));
}

QImage Picture::rendering(QSize size) const {
    if (isEmpty() || size.isEmpty())
        return {};
    if (m_image.size() == size)
        return m_image;
    // Every pixel of the file, made smaller: the exact area average, the same as a settled decode
    // makes, so a settled rendering is alike whichever way it was made.
    if (m_image.size() == m_size && size.width() <= m_size.width() && size.height() <= m_size.height())
        return jpeg::areaAverage(m_image, size);
    return m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool Picture::streamToFile(files::ReadOnlyFile& source, const QString& path, const QByteArray& format,
                           const std::atomic<bool>* cancelled) const {
    // Rows arrive top to bottom in the stored orientation: a picture to be turned or mirrored
    // is written from the whole picture instead.
    const jpeg::Result header = jpeg::readHeader(source);
    if (header.status != jpeg::Status::Decoded || header.header.orientation != 1)
        return false;
    files::SaveFile file(path, cancelled);
    const std::unique_ptr<RowWriter> writer = rowWriterFor(format, &file);
    if (!writer)
        return false;
    if (!writer->fits(header.header.stored))
        throw Error(tooLargeForFormat());
    if (!file.open(QIODevice::WriteOnly)) {
        if (cancelled && cancelled->load())
            return true;
        throw Error(unwritable(path));
    }
    RowsToWriter rows(*writer, header.header.stored);
    jpeg::Request request;
    request.budget = jpeg::kSaveBudget;
    request.rows = &rows;
    request.cancelled = cancelled;
    const jpeg::Status status = jpeg::decode(source, request).status;
    if (rows.otherSize())
        throw Error(cannotRead(m_path));
    switch (status) {
    case jpeg::Status::Decoded:
        break;
    case jpeg::Status::Cancelled:
        // Nothing written: the new file is discarded, the old one stays. Only this side cancels;
        // a decoder that says so unasked has failed.
        if (cancelled && cancelled->load())
            return true;
        throw Error(cannotRead(m_path));
    case jpeg::Status::OverBudget:
        throw Error(tooLargeForFormat());
    case jpeg::Status::Stopped:
        if (cancelled && cancelled->load())
            return true; // the writing was told to stop
        throw Error(unwritable(path));
    default:
        throw Error(cannotRead(m_path));
    }
    if ((!writer->finish() || !file.commit()) && !(cancelled && cancelled->load()))
        throw Error(unwritable(path));
    return true;
}

void Picture::saveToFile(const QString& path, const std::atomic<bool>* cancelled) const {
    if (isEmpty())
        return;
    const QString extension = QFileInfo(path).suffix();
    const QByteArray format = formatForExtension(extension);
    if (format.isEmpty())
        throw Error(QStringLiteral("Unknown picture extension"));
    if (isReadOnlyFormat(format))
        throw Error(QStringLiteral("Bilder können nicht im Format „%1“ gespeichert werden.").arg(extension));

    // The source is opened before the target is touched: it may be the same file, and the save
    // replaces it only once the new file is complete.
    files::ReadOnlyFile source;
    if (!source.open(m_path, m_folder.get()) || stampOf(source.identity()) != m_stamp)
        throw Error(changedSinceLoading(m_path));

    const bool copy = isJpegFormat(format) && isJpegFormat(m_format);
    if (!copy && isJpegFormat(m_format) && streamToFile(source, path, format, cancelled))
        return;
    QImage full;
    if (!copy) {
        if (isJpegFormat(m_format)) {
            // Every pixel or nothing: a picture over the budget is refused, never made smaller.
            jpeg::Request request;
            request.budget = jpeg::kSaveBudget;
            request.coarserOverBudget = false;
            request.cancelled = cancelled;
            jpeg::Result result = jpeg::decode(source, request);
            if (result.status == jpeg::Status::Cancelled && cancelled && cancelled->load())
                return;
            if (result.status == jpeg::Status::OverBudget)
                throw Error(tooLargeForFormat());
            // Every pixel of the picture shown, upright, or none.
            if (result.image.size() != m_size)
                throw Error(cannotRead(m_path));
            full = std::move(result.image);
        } else {
            QtReader qt(source, m_format);
            full = qt.reader->read();
            toSrgb(full);
        }
        if (full.isNull())
            throw Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(m_path)));
    }

    // Told to stop, the save gives up wherever it is and writes nothing.
    const auto stopped = [cancelled] { return cancelled && cancelled->load(); };
    files::SaveFile file(path, cancelled);
    if (!file.open(QIODevice::WriteOnly)) {
        if (stopped())
            return;
        throw Error(unwritable(path));
    }
    if (copy) {
        // Read where the copy is written: a share that stops answering holds no thread of ours.
        bool unreadable = false;
        const qint64 copied = file.copyFrom(source.descriptor(), &unreadable);
        if (stopped())
            return; // nothing written: the new file is discarded, the old one stays
        if (copied < 0 && unreadable)
            throw Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(displayName(m_path)));
        if (copied < 0)
            throw Error(unwritable(path));
        if (copied != m_stamp.size)
            throw Error(changedSinceLoading(m_path));
    } else {
        if (stopped())
            return;
        QImageWriter writer(&file, format);
        if (!writer.write(full)) {
            if (stopped())
                return;
            throw Error(unwritable(path));
        }
    }
    if (!file.commit() && !stopped())
        throw Error(unwritable(path));
}

} // namespace bildreigen
