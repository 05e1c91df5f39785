/*
 * Connects the Qt side of JPEG reading with an engine that works on plain types. readHeader and
 * decode hand the work to the installed Decoder if there is one, and otherwise run the engine
 * directly through readHeaderHere and decodeHere. Small adapters pass file bytes in and rows out,
 * and the engine writes its pixels straight into a QImage. The installed Decoder is the one piece
 * of shared state, an atomic pointer. areaAverage uses the engine's averager on a picture already
 * in memory.
 */
#include "core/jpegdecoder.h"

#include "platform/regularfile.h"

#include <QColorSpace>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace bildreigen::jpeg {

static_assert(std::is_same_v<QRgb, std::uint32_t>, "rows pass between the two as they are");

namespace {

// The file as the decoding reads it.
class FileSource final : public engine::Source {
public:
    explicit FileSource(files::ReadOnlyFile& file) : m_file(file) {}
    // Back to byte 0, wherever earlier reads left the file.
    bool rewind() override { return m_file.seek(0); }
    std::int64_t read(unsigned char* data, std::int64_t size) override {
        return m_file.read(reinterpret_cast<char*>(data), size);
    }

private:
    files::ReadOnlyFile& m_file;
};

Header headerOf(const engine::Header& header) {
    Header out;
    out.stored = QSize(header.stored.width, header.stored.height);
    out.orientation = header.orientation;
    out.progressive = header.progressive;
    return out;
}

// Rows as the decoding gives them, to a sink that takes Qt's types.
class RowsInQt final : public engine::RowSink {
public:
    explicit RowsInQt(jpeg::RowSink* to) : m_to(to) {}
    bool begin(const engine::Header& header) override { return m_to->begin(headerOf(header)); }
    bool row(const std::uint32_t* pixels) override { return m_to->row(pixels); }

private:
    jpeg::RowSink* m_to;
};

// The pixels of an RGB32 image whose rows lie one after the other, as the decoding writes them;
// null for any other image.
engine::Pixels pixelsOf(QImage& image) {
    // The engine's Pixels hold no row stride, so an image with padded rows cannot be described and
    // is refused.
    if (image.isNull() || image.format() != QImage::Format_RGB32 ||
        image.bytesPerLine() != qsizetype(image.width()) * 4)
        return {};
    // bits() detaches an image that shares its data, so the pointer leads to memory of this image
    // alone.
    return {reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height()};
}

} // namespace

namespace {
// Null means decoding runs directly. The pointer is not owned: whoever installs a Decoder must
// keep it alive until the last call that loaded it has returned.
std::atomic<Decoder*> g_decoder{nullptr};
} // namespace

Result readHeaderHere(files::ReadOnlyFile& file) {
    FileSource source(file);
    const engine::Result found = engine::readHeader(source);
    Result result;
    result.status = found.status;
    result.header = headerOf(found.header);
    return result;
}

Result decodeHere(files::ReadOnlyFile& file, const Request& request) {
    FileSource source(file);
    RowsInQt rows(request.rows);
    QImage image;
    engine::Request asked;
    asked.denominator = request.denominator;
    asked.averagedTo = {request.averagedTo.width(), request.averagedTo.height()};
    asked.budget = request.budget;
    asked.coarserOverBudget = request.coarserOverBudget;
    // The adapter is handed over only with a sink behind it; without one it holds a null pointer
    // that must not be used.
    asked.rows = request.rows ? &rows : nullptr;
    asked.preview = request.preview;
    asked.cancelled = request.cancelled;
    asked.stopAsked = request.stopAsked;
    // A view, not a copy: the bytes stay in `request`, which outlives the decode call.
    asked.screenProfile = std::string_view(request.screenProfile.constData(), size_t(request.screenProfile.size()));
    asked.allocate = [&](engine::Size size) {
        const QSize wanted(size.width, size.height);
        image = request.allocate ? request.allocate(wanted) : QImage(wanted, QImage::Format_RGB32);
        // The caller's own allocator may return another size or format; such an image is dropped,
        // and the engine gets null pixels.
        if (image.size() != wanted || image.format() != QImage::Format_RGB32)
            image = QImage();
        return pixelsOf(image);
    };
    const engine::Result decoded = engine::decode(source, asked);
    Result result;
    result.status = decoded.status;
    result.header = headerOf(decoded.header);
    result.preview = decoded.preview;
    // The image is handed out only when the decode succeeded and its pixels lie in this very
    // buffer. constBits() does not detach, so the comparison itself cannot move the data.
    if (decoded.status == Status::Decoded && !decoded.pixels.isNull() &&
        decoded.pixels.bits == reinterpret_cast<const std::uint32_t*>(image.constBits())) {
        result.image = std::move(image);
        // Tagged as sRGB only if the engine converted the pixels and no screen profile was asked
        // for; otherwise the image stays untagged.
        if (decoded.converted && request.screenProfile.isEmpty())
            result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    return result;
}

Result readHeader(files::ReadOnlyFile& file) {
    // Loaded once, so the pointer tested is the pointer used even if another thread changes it
    // meanwhile. Acquire pairs with the release in installDecoder: who sees the pointer also sees
    // the finished Decoder.
    Decoder* decoder = g_decoder.load(std::memory_order_acquire);
    return decoder ? decoder->readHeader(file) : readHeaderHere(file);
}

Result decode(files::ReadOnlyFile& file, const Request& request) {
    Decoder* decoder = g_decoder.load(std::memory_order_acquire);
    return decoder ? decoder->decode(file, request) : decodeHere(file, request);
}

void installDecoder(Decoder* decoder) {
    g_decoder.store(decoder, std::memory_order_release);
}

Decoder* installedDecoder() {
    return g_decoder.load(std::memory_order_acquire);
}

QImage areaAverage(const QImage& source, QSize size) {
    // Averaging only shrinks: a size larger in either direction gives a null image, the same size
    // is allowed.
    if (source.isNull() || size.isEmpty() || size.width() > source.width() || size.height() > source.height())
        return {};
    const bool direct = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32;
    const bool packed = source.format() == QImage::Format_RGB888;
    // Stays null for the formats read row by row below, so an RGB888 picture needs one spare row
    // instead of a second full copy.
    const QImage any = direct || packed ? QImage() : source.convertToFormat(QImage::Format_RGB32);
    QImage target(size, QImage::Format_RGB32);
    if (target.isNull())
        return {};
    engine::AreaAverager averager;
    // The averager holds a pointer into `target`, so the image must not be copied or detached
    // before finish().
    averager.start({source.width(), source.height()}, pixelsOf(target));
    std::vector<QRgb> row(size_t(source.width()));
    for (int y = 0; y < source.height(); ++y) {
        if (direct) {
            averager.addRow(reinterpret_cast<const QRgb*>(source.constScanLine(y)));
        } else if (packed) { // the loader's held pictures: R, G, B bytes
            const uchar* from = source.constScanLine(y);
            for (int x = 0; x < source.width(); ++x, from += 3)
                row[size_t(x)] = qRgb(from[0], from[1], from[2]);
            averager.addRow(row.data());
        } else {
            averager.addRow(reinterpret_cast<const QRgb*>(any.constScanLine(y)));
        }
    }
    averager.finish();
    // Averaging leaves the values in the source's colour space, and a new QImage has none set.
    target.setColorSpace(source.colorSpace());
    return target;
}

void newFolder(const QString& folder) {
    // Does nothing when no Decoder is installed.
    if (Decoder* decoder = installedDecoder())
        decoder->newFolder(folder);
}

} // namespace bildreigen::jpeg
