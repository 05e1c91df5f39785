/*
 * Writes a picture to a QIODevice row by row as PNG, TIFF, BMP or binary PPM/PGM. rowWriterFor()
 * picks the writer by format name and wraps it in CountedRows; the caller then calls begin() with
 * the size, write() once for each row from the top down, and finish(), where false from any of
 * them means the file is not good. Each writer turns the QRgb row into its own m_row buffer before
 * passing it on, directly or through libpng or libtiff callbacks. The device is not owned and must
 * outlive the writer.
 */
#include "core/rowwriter.h"

#include "platform/sharedlibrary.h"

#include <QIODevice>
#include <QImage>
#include <csetjmp>
#include <cstdint>
#include <limits>
#include <vector>

#include <png.h>
#include <tiffio.h>

namespace bildreigen {

namespace {

// The row as bytes in the order R, G, B.
void toRgb(const QRgb* row, int width, std::vector<unsigned char>& out) {
    // Three bytes a pixel, no padding, alpha dropped. The buffer is the writer's own and rows are
    // equally wide, so after the first row nothing is allocated.
    out.resize(size_t(width) * 3);
    unsigned char* to = out.data();
    for (int x = 0; x < width; ++x, to += 3) {
        to[0] = static_cast<unsigned char>(qRed(row[x]));
        to[1] = static_cast<unsigned char>(qGreen(row[x]));
        to[2] = static_cast<unsigned char>(qBlue(row[x]));
    }
}

// A short write counts as a failure, just as the -1 of an error does.
bool put(QIODevice* device, const std::vector<unsigned char>& bytes) {
    const auto n = qint64(bytes.size());
    return device->write(reinterpret_cast<const char*>(bytes.data()), n) == n;
}

// --- PNG: libpng, 8-bit RGB, zlib's default compression as Qt's writer uses it ----------------

class PngWriter final : public RowWriter {
public:
    explicit PngWriter(QIODevice* device) : m_device(device) {}
    // Frees libpng's state however far begin() got; m_info may still be null here. It writes
    // nothing, so without finish() the PNG has no end.
    ~PngWriter() override {
        if (m_png)
            png_destroy_write_struct(&m_png, &m_info);
    }

    bool begin(QSize size) override {
        m_width = size.width();
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, failed, ignored);
        if (!m_png)
            return false;
        m_info = png_create_info_struct(m_png);
        if (!m_info)
            return false;
        // libpng reports errors by longjmp here; nothing below holds an object with a destructor.
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_set_write_fn(m_png, this, writeBytes, flush);
        png_set_IHDR(m_png, m_info, png_uint_32(size.width()), png_uint_32(size.height()), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(m_png, m_info);
        return true;
    }

    bool write(const QRgb* row) override {
        toRgb(row, m_width, m_row);
        // The jump target set in begin() ended with that call, so write() and finish() must each
        // set their own before calling libpng. The row is converted first, so no vector is being
        // changed when a jump happens.
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_write_row(m_png, m_row.data());
        return true;
    }

    bool finish() override {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_write_end(m_png, nullptr);
        return true;
    }

private:
    // An error handler must not return to libpng. This one jumps to the setjmp of the method now
    // running, which then sees 1 and returns false.
    static void failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void ignored(png_structp, png_const_charp) {}
    static void writeBytes(png_structp png, png_bytep data, size_t size) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        // The callback returns nothing, so png_error is the way to report a failed or short write;
        // it ends in failed() and leaves this function by the jump.
        if (self->m_device->write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            png_error(png, "write");
    }
    // Empty but needed: given no flush function, libpng would use its default, which takes the io
    // pointer for a FILE*.
    static void flush(png_structp) {}

    QIODevice* m_device;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    int m_width = 0;
    std::vector<unsigned char> m_row;
};

// --- TIFF: libtiff, 8-bit RGB in LZW-compressed strips; BigTIFF where a classic one would
// pass 4 GiB ------------------------------------------------------------------------------------

// libtiff (and the codecs it brings) is loaded when a TIFF is first saved, not at start.
struct Tiff {
    // decltype only reads the declarations in tiffio.h: the pointer types match the header, and
    // nothing here needs the library at link time.
    decltype(&::TIFFClientOpen) open = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFSetField) setField = nullptr;
    decltype(&::TIFFDefaultStripSize) defaultStripSize = nullptr;
    decltype(&::TIFFWriteScanline) writeScanline = nullptr;
    decltype(&::TIFFFlush) flush = nullptr;
};

// libtiff's functions, or null when it is not installed.
const Tiff* tiff() {
    // Runs once, on the first call, and is safe against two threads arriving together. The outcome
    // is kept either way: if one function could not be bound the result is null for the rest of
    // the process, so callers never see a half-filled table.
    static const std::unique_ptr<const Tiff> loaded = []() -> std::unique_ptr<const Tiff> {
        void* lib = library::open("libtiff.so.6");
        auto api = std::make_unique<Tiff>();
        const bool complete =
            library::bind(lib, "TIFFClientOpen", api->open) && library::bind(lib, "TIFFClose", api->close) &&
            library::bind(lib, "TIFFSetField", api->setField) &&
            library::bind(lib, "TIFFDefaultStripSize", api->defaultStripSize) &&
            library::bind(lib, "TIFFWriteScanline", api->writeScanline) && library::bind(lib, "TIFFFlush", api->flush);
        return complete ? std::move(api) : nullptr;
    }();
    return loaded.get();
}

class TiffWriter final : public RowWriter {
public:
    TiffWriter(const Tiff& api, QIODevice* device) : t(api), m_device(device) {}
    // TIFFClose may still write through the callbacks, so the device has to be open and alive
    // until the writer is gone, also after a failure.
    ~TiffWriter() override {
        if (m_tiff)
            t.close(m_tiff);
    }

    bool begin(QSize size) override {
        m_width = size.width();
        // Widened before multiplying, as an int would overflow. The switch to BigTIFF comes at 3
        // GiB of raw pixels, below the classic limit of 4 GiB, because LZW can make noisy data
        // larger. 40000 x 30000 pixels are 3,600,000,000 bytes, above 3,221,225,472, so "w8" is
        // used.
        const qint64 raw = qint64(size.width()) * size.height() * 3;
        m_tiff = t.open("", raw > (qint64(3) << 30) ? "w8" : "w", static_cast<thandle_t>(this), readBytes, writeBytes,
                        seekTo, closeNothing, sizeOf, mapNothing, unmapNothing);
        if (!m_tiff)
            return false;
        // The order matters: the predictor tag is known to libtiff only once LZW is set, and the
        // default strip size is worked out from the width, samples and layout set before it.
        // TIFFSetField is variadic and converts nothing, hence the casts to uint32_t.
        return t.setField(m_tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size.width())) &&
               t.setField(m_tiff, TIFFTAG_IMAGELENGTH, uint32_t(size.height())) &&
               t.setField(m_tiff, TIFFTAG_BITSPERSAMPLE, 8) && t.setField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
               t.setField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
               t.setField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
               t.setField(m_tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
               t.setField(m_tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
               t.setField(m_tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
               t.setField(m_tiff, TIFFTAG_ROWSPERSTRIP, t.defaultStripSize(m_tiff, 0));
    }

    bool write(const QRgb* row) override {
        toRgb(row, m_width, m_row);
        // Rows must come in order, as m_y just counts up. The predictor may difference the buffer
        // in place, which does no harm since m_row is filled anew for each row.
        return t.writeScanline(m_tiff, m_row.data(), m_y++, 0) == 1;
    }

    // Writes the last strip and the directory. It is done here and not left to TIFFClose, which
    // returns nothing and so could not report a full disk.
    bool finish() override { return t.flush(m_tiff) == 1; }

private:
    static QIODevice* device(thandle_t handle) { return static_cast<TiffWriter*>(handle)->m_device; }
    static tmsize_t readBytes(thandle_t handle, void* data, tmsize_t size) {
        return tmsize_t(device(handle)->read(static_cast<char*>(data), qint64(size)));
    }
    static tmsize_t writeBytes(thandle_t handle, void* data, tmsize_t size) {
        return tmsize_t(device(handle)->write(static_cast<const char*>(data), qint64(size)));
    }
    static toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
        QIODevice* d = device(handle);
        const qint64 base = whence == SEEK_CUR ? d->pos() : whence == SEEK_END ? d->size() : 0;
        // toff_t is unsigned, so a step back of 8 arrives as a huge number; the cast to qint64
        // makes it -8 again. With 100 bytes in the device, a seek to 108 first appends 8 zeros.
        const qint64 to = base + qint64(offset);
        if (to > d->size()) { // past the end: the gap is filled with zeros, as lseek would leave it
            const qint64 end = d->size();
            if (!d->seek(end) || d->write(QByteArray(to - end, '\0')) != to - end)
                return toff_t(-1);
        }
        return d->seek(to) ? toff_t(to) : toff_t(-1);
    }
    // The device belongs to the caller, so closing the TIFF leaves it open.
    static int closeNothing(thandle_t) { return 0; }
    static toff_t sizeOf(thandle_t handle) { return toff_t(device(handle)->size()); }
    // Zero tells libtiff that the file cannot be mapped, so it keeps to the read and write
    // callbacks.
    static int mapNothing(thandle_t, void**, toff_t*) { return 0; }
    static void unmapNothing(thandle_t, void*, toff_t) {}

    const Tiff& t;
    QIODevice* m_device;
    TIFF* m_tiff = nullptr;
    int m_width = 0;
    uint32_t m_y = 0;
    std::vector<unsigned char> m_row;
};

// --- BMP: 24 bits, rows top down (a negative height), at most 4 GiB as the format's sizes allow -

class BmpWriter final : public RowWriter {
public:
    explicit BmpWriter(QIODevice* device) : m_device(device) {}

    // The file size is a 32-bit field in the header. 40000 x 40000 pixels need 4,800,000,054
    // bytes, more than 4,294,967,295, and are refused.
    bool fits(QSize size) const override { return total(size) <= qint64(std::numeric_limits<uint32_t>::max()); }

    bool begin(QSize size) override {
        m_width = size.width();
        // Rows are rounded up to a multiple of four bytes: 5 pixels are 15 bytes, and (15 + 3) / 4
        // * 4 gives 16.
        m_stride = (qint64(size.width()) * 3 + 3) / 4 * 4;
        const qint64 pixels = m_stride * size.height();
        // Refused before a byte is written and before the sizes are cut to 32 bits below. When the
        // total fits, the smaller pixel size does too.
        if (!fits(size))
            return false;
        std::vector<unsigned char> header;
        // Low byte first, whatever the machine's own order: 0x1234 is stored as 34 12.
        const auto u16 = [&](unsigned v) {
            header.push_back(static_cast<unsigned char>(v & 0xFF));
            header.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
        };
        const auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        header.push_back('B');
        header.push_back('M');
        u32(uint32_t(total(size)));
        u32(0);
        u32(kHeaders);
        u32(40);                       // BITMAPINFOHEADER
        u32(uint32_t(size.width()));   //
        u32(uint32_t(-size.height())); // negative: the first row is the top one
        u16(1);                        // planes
        u16(24);                       // bits a pixel
        u32(0);                        // no compression
        u32(uint32_t(pixels));         //
        u32(2835);                     // 72 dots an inch, in dots a metre
        u32(2835);                     //
        u32(0);                        // no palette
        u32(0);                        //
        return put(m_device, header);
    }

    bool write(const QRgb* row) override {
        // Zeroed at the full stride for each row, so the padding after the last pixel is always 0.
        // Pixels are stored blue first, which is why toRgb() is not used.
        m_row.assign(size_t(m_stride), 0);
        unsigned char* to = m_row.data();
        for (int x = 0; x < m_width; ++x, to += 3) {
            to[0] = static_cast<unsigned char>(qBlue(row[x]));
            to[1] = static_cast<unsigned char>(qGreen(row[x]));
            to[2] = static_cast<unsigned char>(qRed(row[x]));
        }
        return put(m_device, m_row);
    }

    bool finish() override { return true; }

private:
    // begin() must write exactly these 54 bytes: the number is also stored as the offset of the
    // pixels and counted in total().
    static constexpr uint32_t kHeaders = 14 + 40;

    // The file's size in bytes: headers and rows padded to four bytes.
    static qint64 total(QSize size) { return kHeaders + (qint64(size.width()) * 3 + 3) / 4 * 4 * size.height(); }

    QIODevice* m_device;
    int m_width = 0;
    qint64 m_stride = 0;
    std::vector<unsigned char> m_row;
};

// --- PPM and PGM: the binary forms, 255 levels ----------------------------------------------

class PnmWriter final : public RowWriter {
public:
    PnmWriter(QIODevice* device, bool grey) : m_device(device), m_grey(grey) {}

    bool begin(QSize size) override {
        m_width = size.width();
        // Plain text before the binary rows: a colour picture of 640 x 480 begins with the 15
        // bytes "P6", "640 480" and "255", each ended by a line feed.
        const QByteArray header = (m_grey ? QByteArray("P5\n") : QByteArray("P6\n")) +
                                  QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()) +
                                  "\n255\n";
        return m_device->write(header) == header.size();
    }

    bool write(const QRgb* row) override {
        if (!m_grey) {
            toRgb(row, m_width, m_row);
        } else {
            // Grey as Qt's own conversion makes it (by luminance), which Qt's PGM writer uses.
            const QImage grey = QImage(reinterpret_cast<const uchar*>(row), m_width, 1, QImage::Format_RGB32)
                                    .convertToFormat(QImage::Format_Grayscale8);
            // Lines of a QImage are padded to four bytes, so only the first m_width are copied: at
            // width 5 the line has 8 bytes and 5 are written.
            m_row.assign(grey.constScanLine(0), grey.constScanLine(0) + m_width);
        }
        return put(m_device, m_row);
    }

    bool finish() override { return true; }

private:
    QIODevice* m_device;
    bool m_grey;
    int m_width = 0;
    std::vector<unsigned char> m_row;
};

} // namespace

namespace {

// Holds every format to its picture's height: a row past the last one, or a finish before it,
// fails the writing (a file with rows missing or too many is never called written).
class CountedRows final : public RowWriter {
public:
    explicit CountedRows(std::unique_ptr<RowWriter> writer) : m_writer(std::move(writer)) {}
    // Passed on so that the limit of the wrapped BMP writer is not hidden by the wrapper.
    bool fits(QSize size) const override { return m_writer->fits(size); }
    bool begin(QSize size) override {
        m_left = size.height();
        return m_writer->begin(size);
    }
    // Counts down on every call. With height 2, two rows bring m_left to 0; a third is refused
    // without reaching the writer and leaves -1, so finish() fails as well. Before begin() the
    // count is 0 and no row is accepted.
    bool write(const QRgb* row) override { return m_left-- > 0 && m_writer->write(row); }
    // Only the number of rows is checked here; whether each was written is told by write() alone,
    // so its result must be heeded.
    bool finish() override { return m_left == 0 && m_writer->finish(); }

private:
    std::unique_ptr<RowWriter> m_writer;
    qint64 m_left = 0;
};

// Names are matched exactly and in lower case; an unknown one gives null. "tiff" gives null too
// when libtiff could not be loaded, and asking for it is what loads the library.
std::unique_ptr<RowWriter> uncountedWriterFor(const QByteArray& format, QIODevice* device) {
    if (format == "png")
        return std::make_unique<PngWriter>(device);
    if (format == "tiff")
        return tiff() ? std::make_unique<TiffWriter>(*tiff(), device) : nullptr;
    if (format == "bmp")
        return std::make_unique<BmpWriter>(device);
    if (format == "ppm" || format == "pgm")
        return std::make_unique<PnmWriter>(device, format == "pgm");
    return nullptr;
}

} // namespace

// The only way to a writer from outside, so none is handed out without the row count. The caller
// owns the result and must check it for null.
std::unique_ptr<RowWriter> rowWriterFor(const QByteArray& format, QIODevice* device) {
    std::unique_ptr<RowWriter> writer = uncountedWriterFor(format, device);
    return writer ? std::make_unique<CountedRows>(std::move(writer)) : nullptr;
}

} // namespace bildreigen
