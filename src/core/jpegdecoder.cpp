#include "core/jpegdecoder.h"

#include "platform/regularfile.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace bildreigen::jpeg {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A warning about missing data while no more than this many bytes of picture data were read:
// the file holds headers and nothing to show.
constexpr qint64 kNoPictureData = 2;
// The headers before the picture data (EXIF, ICC, comments, other applications' blocks) may take
// this many bytes; a file with more is over its budget before any picture data is read. libjpeg
// keeps EXIF and ICC blocks in memory while it reads them: this bounds what they can take.
constexpr qint64 kHeaderBytes = 8 * 1024 * 1024;

// Pixels as QImage::Format_RGB32 keeps them in memory.
constexpr J_COLOR_SPACE kRgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Everything one decode hands to libjpeg's callbacks, reached through client_data.
struct Session {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;

    files::ReadOnlyFile* file = nullptr;
    std::unique_ptr<JOCTET[]> buffer{new JOCTET[kReadChunk]};
    qint64 totalRead = 0;
    qint64 headerEnd = -1; // bytes of the file taken by the headers, once they are read
    bool noPictureData = false;

    int maxScans = kMaxScans;
    const std::atomic<bool>* cancelled = nullptr;
    bool (*stopAsked)() = nullptr;
    Status stop = Status::Unreadable; // why the decode was stopped

    ~Session() {
        if (created)
            jpeg_destroy_decompress(&info);
    }

    static Session& of(j_common_ptr info) { return *static_cast<Session*>(info->client_data); }
    static Session& of(j_decompress_ptr info) { return *static_cast<Session*>(info->client_data); }

    qint64 consumed() const { return totalRead - qint64(source.bytes_in_buffer); }

    [[noreturn]] void stopWith(Status status) {
        stop = status;
        std::longjmp(jump, 1);
    }

    void pollCancelled() {
        if ((cancelled && cancelled->load(std::memory_order_relaxed)) || (stopAsked && stopAsked()))
            stopWith(Status::Cancelled);
    }
};

// --- libjpeg callbacks: they leave only through longjmp, so they hold no objects with destructors.

void errorExit(j_common_ptr info) {
    Session::of(info).stopWith(Status::Unreadable);
}

void emitMessage(j_common_ptr info, int level) {
    Session& s = Session::of(info);
    if (level >= 0 || s.headerEnd < 0)
        return;
    const int code = info->err->msg_code;
    if ((code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && s.consumed() - s.headerEnd <= kNoPictureData)
        s.noPictureData = true;
}

void outputMessage(j_common_ptr) {
    // A broken file is the user's business, reported as such; nothing goes to the terminal.
}

void initSource(j_decompress_ptr) {
}

boolean fillInputBuffer(j_decompress_ptr info) {
    Session& s = Session::of(info);
    s.pollCancelled();
    if (s.headerEnd < 0 && s.totalRead >= kHeaderBytes)
        s.stopWith(Status::OverBudget);
    qint64 n = s.file->read(reinterpret_cast<char*>(s.buffer.get()), qint64(kReadChunk));
    if (n <= 0) {
        // The file ends early: an end marker lets libjpeg finish with what it has.
        WARNMS(info, JWRN_JPEG_EOF);
        s.buffer[0] = JOCTET(0xFF);
        s.buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    } else {
        s.totalRead += n;
    }
    s.source.next_input_byte = s.buffer.get();
    s.source.bytes_in_buffer = size_t(n);
    return TRUE;
}

void skipInputData(j_decompress_ptr info, long count) {
    Session& s = Session::of(info);
    while (count > long(s.source.bytes_in_buffer)) {
        count -= long(s.source.bytes_in_buffer);
        fillInputBuffer(info);
    }
    if (count > 0) {
        s.source.next_input_byte += count;
        s.source.bytes_in_buffer -= size_t(count);
    }
}

void termSource(j_decompress_ptr) {
}

void progressMonitor(j_common_ptr info) {
    Session& s = Session::of(info);
    s.pollCancelled();
    // libjpeg-turbo's advice against progressive "scan bombs": a bound on the scans read.
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > s.maxScans)
        s.stopWith(Status::OverBudget);
}

// --- Reading the headers ---------------------------------------------------------------------

// The orientation an EXIF block (APP1, "Exif\0\0" and a TIFF structure) gives; 1 when none.
int exifOrientation(const JOCTET* data, size_t size) {
    if (size < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const JOCTET* tiff = data + 6;
    const size_t n = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    const auto u16 = [&](size_t at) -> unsigned {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8
                      : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
    };
    const auto u32 = [&](size_t at) -> size_t {
        return little ? size_t(u16(at)) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | size_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 1;
    const size_t ifd = u32(4);
    if (ifd + 2 > n)
        return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + 12 * size_t(i);
        if (entry + 12 > n)
            break;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

int orientationOf(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (const int o = exifOrientation(m->data, m->data_length); o != 1)
                return o;
    return 1;
}

// Bytes libjpeg keeps for the whole picture's coefficients when the file has more than one scan.
qint64 coefficientBytes(const jpeg_decompress_struct& info) {
    const bool wholePicture = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (!wholePicture)
        return 0;
    qint64 blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const auto roundUp = [](qint64 value, qint64 step) { return (value + step - 1) / step * step; };
        blocks +=
            roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor);
    }
    return blocks * qint64(sizeof(JBLOCK));
}

// --- Drawing a progressive file from its first scans -----------------------------------------

// The zigzag index of each coefficient of a block, by row and column: a progressive scan sends a
// range of zigzag indices, and libjpeg notes per index how many low bits are still missing.
constexpr std::array<std::array<int, 8>, 8> kZigzag = [] {
    std::array<std::array<int, 8>, 8> order{};
    int index = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int i = 0; i < 8; ++i) {
            const int row = diagonal % 2 == 0 ? diagonal - i : i;
            const int column = diagonal - row;
            if (row >= 0 && row < 8 && column >= 0 && column < 8)
                order[size_t(row)][size_t(column)] = index++;
        }
    }
    return order;
}();

// Bits a preview may still lack of a coefficient: libjpeg's own scan script sends the DC with its
// last bit missing and the first AC bands with two missing.
constexpr int kPreviewMissingBits = 2;

// Whether the scans read so far carry what a decode at 1/denominator uses: for an n x n block
// (n = 8 / denominator) the coefficients of the n lowest frequencies in each direction, of every
// component, each at most kPreviewMissingBits short of its full precision.
bool previewReady(const jpeg_decompress_struct& info, int denominator) {
    const int n = 8 / denominator;
    for (int c = 0; c < info.num_components; ++c)
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column) {
                const int bits = info.coef_bits[c][kZigzag[size_t(row)][size_t(column)]];
                if (bits < 0 || bits > kPreviewMissingBits)
                    return false;
            }
    return true;
}

// Whether every coefficient of every component has all its bits: nothing the rest of the file
// holds can change the picture.
bool allCoefficientsComplete(const jpeg_decompress_struct& info) {
    for (int c = 0; c < info.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info.coef_bits[c][k] != 0)
                return false;
    return true;
}

// --- Turning decoded rows into the picture ----------------------------------------------------

// Adobe's CMYK JPEGs store the inks inverted; Qt's reader reads them the same way.
void cmykToRgb32(const JOCTET* cmyk, QRgb* out, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        const unsigned k = cmyk[3];
        out[x] = qRgb(int(k * cmyk[0] / 255), int(k * cmyk[1] / 255), int(k * cmyk[2] / 255));
    }
}

// Reduces rows of `source` width to a picture of `target` size: each target pixel is the mean of
// the source area it covers, pixels on a boundary counted by their share. Keeps two target rows.
class AreaAverager {
public:
    void start(QSize source, QImage* target) {
        m_source = source;
        m_target = target;
        const int sw = source.width();
        const qint64 tw = target->width();
        m_columns.resize(size_t(sw));
        for (int x = 0; x < sw; ++x)
            m_columns[size_t(x)] = split(x, sw, tw);
        m_rowSum.assign(size_t(tw) * 3, 0.f);
        m_rows[0].assign(size_t(tw) * 3, 0.f);
        m_rows[1].assign(size_t(tw) * 3, 0.f);
        m_y = 0;
        m_first = 0;
    }

    void addRow(const QRgb* row) {
        std::fill(m_rowSum.begin(), m_rowSum.end(), 0.f);
        for (size_t x = 0; x < m_columns.size(); ++x) {
            const Share& share = m_columns[x];
            const QRgb p = row[x];
            float* to = &m_rowSum[size_t(share.index) * 3];
            const float r = float(qRed(p)), g = float(qGreen(p)), b = float(qBlue(p));
            to[0] += share.first * r;
            to[1] += share.first * g;
            to[2] += share.first * b;
            if (share.second > 0.f) {
                to[3] += share.second * r;
                to[4] += share.second * g;
                to[5] += share.second * b;
            }
        }
        const Share share = split(m_y++, m_source.height(), m_target->height());
        while (share.index > m_first)
            emitRow();
        add(m_rows[0], share.first);
        if (share.second > 0.f)
            add(m_rows[1], share.second);
    }

    void finish() {
        while (m_first < m_target->height())
            emitRow();
    }

private:
    struct Share {
        int index;    // the target pixel the source pixel starts in
        float first;  // its share of that target pixel
        float second; // its share of the next one
    };

    // How source pixel `i` of `count` falls onto `targets` target pixels, in exact integers.
    static Share split(qint64 i, qint64 count, qint64 targets) {
        const qint64 index = i * targets / count;
        const qint64 end = (index + 1) * count; // the target pixel's end, in units of 1/targets
        if ((i + 1) * targets <= end)
            return {int(index), float(targets) / float(count), 0.f};
        return {int(index), float(end - i * targets) / float(count), float((i + 1) * targets - end) / float(count)};
    }

    void add(std::vector<float>& row, float weight) {
        for (size_t k = 0; k < row.size(); ++k)
            row[k] += weight * m_rowSum[k];
    }

    void emitRow() {
        if (m_first < m_target->height()) {
            auto* out = reinterpret_cast<QRgb*>(m_target->scanLine(m_first));
            const auto channel = [](float v) { return int(std::lround(std::clamp(v, 0.f, 255.f))); };
            for (int x = 0; x < m_target->width(); ++x) {
                const float* v = &m_rows[0][size_t(x) * 3];
                out[x] = qRgb(channel(v[0]), channel(v[1]), channel(v[2]));
            }
        }
        ++m_first;
        std::swap(m_rows[0], m_rows[1]);
        std::fill(m_rows[1].begin(), m_rows[1].end(), 0.f);
    }

    QSize m_source;
    QImage* m_target = nullptr;
    std::vector<Share> m_columns;
    std::vector<float> m_rowSum;
    std::vector<float> m_rows[2];
    int m_y = 0;
    int m_first = 0; // the target row m_rows[0] collects
};

QImage upright(const QImage& image, int orientation) {
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

// The decode itself. libjpeg reports errors by longjmp to the setjmp below, so every object with a
// destructor is created before it, and none between it and a libjpeg call.
Result run(files::ReadOnlyFile& file, const Request* request) {
    Session s;
    Result result;
    QByteArray icc;
    QImage pixels;
    std::vector<JOCTET> row;
    AreaAverager averager;
    QImage rowImage;        // a view of `row`, for the colour transform
    QColorTransform toSrgb; // from the file's colour space, when it has another one
    bool cmyk = false;
    bool averaging = false;

    s.file = &file;
    if (request) {
        s.maxScans = request->budget.scans;
        s.cancelled = request->cancelled;
        s.stopAsked = request->stopAsked;
    }
    if (!file.seek(0))
        return result;

    if (setjmp(s.jump) != 0) {
        result.status = s.stop;
        result.image = QImage();
        return result;
    }

    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = errorExit;
    s.errors.emit_message = emitMessage;
    s.errors.output_message = outputMessage;
    jpeg_create_decompress(&s.info);
    s.created = true;
    s.info.client_data = &s;
    s.source.init_source = initSource;
    s.source.fill_input_buffer = fillInputBuffer;
    s.source.skip_input_data = skipInputData;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = termSource;
    s.info.src = &s.source;
    s.progress.progress_monitor = progressMonitor;
    s.info.progress = &s.progress;
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    if (request)
        jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF);

    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK || s.info.image_width == 0 || s.info.image_height == 0)
        return result;
    s.headerEnd = s.consumed();
    result.header.stored = QSize(int(s.info.image_width), int(s.info.image_height));
    result.header.orientation = orientationOf(s.info);
    result.header.progressive = s.info.progressive_mode;
    if (!request) {
        result.status = Status::Decoded;
        return result;
    }

    switch (s.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        s.info.out_color_space = kRgb32;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        s.info.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        return result;
    }

    // Reduced by averaging only where that makes fewer pixels; else the scaled decode.
    const QSize averagedStored = result.header.swapsSides() ? request->averagedTo.transposed() : request->averagedTo;
    const bool streaming = request->rows != nullptr;
    averaging = !streaming && !averagedStored.isEmpty() && averagedStored.width() <= result.header.stored.width() &&
                averagedStored.height() <= result.header.stored.height();
    s.info.scale_num = 1;
    s.info.scale_denom = averaging || streaming ? 1 : unsigned(qBound(1, request->denominator, 8));
    s.info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&s.info);
    while (!averaging && !streaming && request->coarserOverBudget && s.info.scale_denom < 8 &&
           qint64(s.info.output_width) * s.info.output_height * 4 > request->budget.output) {
        s.info.scale_denom *= 2;
        jpeg_calc_output_dimensions(&s.info);
    }

    const QSize out = averaging ? averagedStored : QSize(int(s.info.output_width), int(s.info.output_height));
    if ((!streaming && qint64(out.width()) * out.height() * 4 > request->budget.output) ||
        coefficientBytes(s.info) > request->budget.working) {
        result.status = Status::OverBudget;
        return result;
    }
    s.info.mem->max_memory_to_use = long(request->budget.working);

    JOCTET* profile = nullptr;
    unsigned int profileSize = 0;
    if (jpeg_read_icc_profile(&s.info, &profile, &profileSize)) {
        icc = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(profileSize));
        std::free(profile);
    }

    // A progressive file is read scan by scan until the preview's coefficients are in, then drawn
    // from those; the end of the file comes first for a file whose scans run another way.
    const bool early = !averaging && request->preview && s.info.progressive_mode && s.info.scale_denom > 1;
    if (early) {
        s.info.buffered_image = TRUE;
        s.info.do_block_smoothing = FALSE; // guesses of missing coefficients cost more than they show
    }
    if (streaming) {
        if (!request->rows->begin(result.header)) {
            result.status = Status::Stopped;
            return result;
        }
        if (!icc.isEmpty()) {
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
                toSrgb = space.transformationToColorSpace(QColorSpace::SRgb);
        }
    }
    jpeg_start_decompress(&s.info);
    if (early) {
        for (;;) {
            const int step = jpeg_consume_input(&s.info);
            if (step == JPEG_REACHED_EOI || step == JPEG_SUSPENDED)
                break;
            if (step == JPEG_SCAN_COMPLETED && previewReady(s.info, int(s.info.scale_denom))) {
                // Scans may follow that change nothing at this scale; only a file read whole is exact.
                result.preview = !allCoefficientsComplete(s.info);
                break;
            }
        }
        jpeg_start_output(&s.info, s.info.input_scan_number);
    }
    if (streaming) {
        row.resize(size_t(s.info.output_width) * 4);
        rowImage = QImage(row.data(), int(s.info.output_width), 1, QImage::Format_RGB32);
        while (s.info.output_scanline < s.info.output_height) {
            JSAMPROW target = row.data();
            if (jpeg_read_scanlines(&s.info, &target, 1) != 1)
                break;
            if (cmyk)
                cmykToRgb32(row.data(), reinterpret_cast<QRgb*>(row.data()), s.info.output_width);
            if (!toSrgb.isIdentity())
                rowImage.applyColorTransform(toSrgb);
            if (s.noPictureData)
                return result;
            if (!request->rows->row(reinterpret_cast<const QRgb*>(row.data()))) {
                result.status = Status::Stopped;
                return result;
            }
        }
        result.status = s.noPictureData ? Status::Unreadable : Status::Decoded;
        return result;
    }
    pixels = request->allocate ? request->allocate(out) : QImage(out, QImage::Format_RGB32);
    if (pixels.isNull() || pixels.size() != out || pixels.format() != QImage::Format_RGB32) {
        result.status = Status::OverBudget;
        return result;
    }
    const bool direct = !averaging && !cmyk;
    if (!direct)
        row.resize(size_t(s.info.output_width) * 4);
    if (averaging)
        averager.start(QSize(int(s.info.output_width), int(s.info.output_height)), &pixels);
    while (s.info.output_scanline < s.info.output_height) {
        const int y = int(s.info.output_scanline);
        JSAMPROW target = direct ? pixels.scanLine(y) : row.data();
        if (jpeg_read_scanlines(&s.info, &target, 1) != 1)
            break;
        if (cmyk)
            cmykToRgb32(row.data(),
                        averaging ? reinterpret_cast<QRgb*>(row.data()) : reinterpret_cast<QRgb*>(pixels.scanLine(y)),
                        s.info.output_width);
        if (averaging)
            averager.addRow(reinterpret_cast<const QRgb*>(row.data()));
        if (s.noPictureData)
            return result;
    }
    if (averaging)
        averager.finish();
    if (s.noPictureData)
        return result;

    pixels = upright(pixels, result.header.orientation);
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
            pixels.setColorSpace(space);
            pixels.convertToColorSpace(QColorSpace::SRgb);
        }
    }
    result.image = std::move(pixels);
    result.status = Status::Decoded;
    return result;
}

} // namespace

namespace {
std::atomic<Decoder*> g_decoder{nullptr};
} // namespace

Result readHeaderHere(files::ReadOnlyFile& file) {
    return run(file, nullptr);
}

Result decodeHere(files::ReadOnlyFile& file, const Request& request) {
    return run(file, &request);
}

Result readHeader(files::ReadOnlyFile& file) {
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
    if (source.isNull() || size.isEmpty() || size.width() > source.width() || size.height() > source.height())
        return {};
    const bool direct = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32;
    const bool packed = source.format() == QImage::Format_RGB888;
    const QImage any = direct || packed ? QImage() : source.convertToFormat(QImage::Format_RGB32);
    QImage target(size, QImage::Format_RGB32);
    AreaAverager averager;
    averager.start(source.size(), &target);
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
    target.setColorSpace(source.colorSpace());
    return target;
}

void newFolder(const QString& folder) {
    if (Decoder* decoder = installedDecoder())
        decoder->newFolder(folder);
}

} // namespace bildreigen::jpeg
