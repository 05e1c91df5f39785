#include "core/jpegengine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <libexif/exif-data.h>

namespace bildreigen::jpeg::engine {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A warning about missing data while no more than this many bytes of picture data were read:
// the file holds headers and nothing to show.
constexpr std::int64_t kNoPictureData = 2;
// The headers before the picture data (EXIF, ICC, comments, other applications' blocks) may take
// this many bytes; a file with more is over its budget before any picture data is read. libjpeg
// keeps EXIF and ICC blocks in memory while it reads them: this bounds what they can take.
constexpr std::int64_t kHeaderBytes = 8 * 1024 * 1024;

// Pixels as 32-bit words 0xffRRGGBB in this machine's byte order.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr J_COLOR_SPACE kRgb32 = kLittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr cmsUInt32Number kLcmsRgb32 = kLittleEndian ? TYPE_BGRA_8 : TYPE_ARGB_8;

// How a decode's pixels are turned into the colours they are shown in.
struct ColourTransform {
    std::shared_ptr<void> handle; // null: the pixels stay as decoded
    bool fromInks = false;        // reads libjpeg's CMYK inks rather than RGB
};

// Everything one decode hands to libjpeg's callbacks, reached through client_data.
struct Session {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;

    Source* file = nullptr;
    std::unique_ptr<JOCTET[]> buffer{new JOCTET[kReadChunk]};
    std::int64_t totalRead = 0;
    std::int64_t headerEnd = -1; // bytes of the file taken by the headers, once they are read
    bool noPictureData = false;

    int maxScans = kMaxScans;
    const std::atomic<bool>* cancelled = nullptr;
    bool (*stopAsked)() = nullptr;
    Status stop = Status::Unreadable; // why the decode was stopped

    // The pixels: a whole picture in the stored orientation while it is turned afterwards, a row
    // for averaging and streaming, and the colour transform into sRGB or the screen's profile.
    std::unique_ptr<std::uint32_t[]> stored;
    std::vector<std::uint32_t> row;
    AreaAverager averager;
    ColourTransform colours;

    ~Session() {
        if (created)
            jpeg_destroy_decompress(&info);
    }

    static Session& of(j_common_ptr info) { return *static_cast<Session*>(info->client_data); }
    static Session& of(j_decompress_ptr info) { return *static_cast<Session*>(info->client_data); }

    std::int64_t consumed() const { return totalRead - std::int64_t(source.bytes_in_buffer); }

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
    std::int64_t n = s.file->read(s.buffer.get(), std::int64_t(kReadChunk));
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
// Read with libexif, which knows what cameras write: some store the number as a long or a signed
// long rather than the short the standard asks for.
int exifOrientation(const JOCTET* data, size_t size) {
    if (size < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0 || size > std::numeric_limits<unsigned>::max())
        return 1;
    ExifData* exif = exif_data_new();
    if (!exif)
        return 1;
    // As stored: the "fixes" libexif makes to follow the standard could drop an entry of another type.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, data, unsigned(size));
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->data && entry->components >= 1) {
        const ExifByteOrder order = exif_data_get_byte_order(exif);
        const size_t bytes = exif_format_get_size(entry->format);
        long value = 0;
        if (bytes > 0 && entry->size >= bytes) {
            switch (entry->format) {
            case EXIF_FORMAT_SHORT:
                value = exif_get_short(entry->data, order);
                break;
            case EXIF_FORMAT_SSHORT:
                value = exif_get_sshort(entry->data, order);
                break;
            case EXIF_FORMAT_LONG:
                value = long(exif_get_long(entry->data, order));
                break;
            case EXIF_FORMAT_SLONG:
                value = exif_get_slong(entry->data, order);
                break;
            case EXIF_FORMAT_BYTE:
                value = entry->data[0];
                break;
            default:
                break;
            }
        }
        if (value >= 1 && value <= 8)
            orientation = int(value);
    }
    exif_data_unref(exif);
    return orientation;
}

int orientationOf(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (const int o = exifOrientation(m->data, m->data_length); o != 1)
                return o;
    return 1;
}

// Bytes libjpeg keeps for the whole picture's coefficients when the file has more than one scan.
std::int64_t coefficientBytes(const jpeg_decompress_struct& info) {
    const bool wholePicture = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (!wholePicture)
        return 0;
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const auto roundUp = [](std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; };
        blocks +=
            roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor);
    }
    return blocks * std::int64_t(sizeof(JBLOCK));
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

constexpr std::uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Adobe's CMYK JPEGs store the inks inverted; Qt's reader reads them the same way. In place: the
// four bytes of a pixel become its word.
void cmykToRgb32(std::uint32_t* pixels, JDIMENSION width) {
    auto* cmyk = reinterpret_cast<const JOCTET*>(pixels);
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        const unsigned k = cmyk[3];
        pixels[x] = rgb(k * cmyk[0] / 255, k * cmyk[1] / 255, k * cmyk[2] / 255);
    }
}

// Writes `from`, in the stored orientation, into `to` upright for the EXIF `orientation`.
void turn(const Pixels& from, const Pixels& to, int orientation) {
    const int w = from.width, h = from.height;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = from.row(y);
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            switch (orientation) {
            case 2: // mirrored left to right
                tx = w - 1 - x;
                break;
            case 3: // half a turn
                tx = w - 1 - x;
                ty = h - 1 - y;
                break;
            case 4: // mirrored top to bottom
                ty = h - 1 - y;
                break;
            case 5: // mirrored along the main diagonal
                tx = y;
                ty = x;
                break;
            case 6: // a quarter turn clockwise
                tx = h - 1 - y;
                ty = x;
                break;
            case 7: // mirrored along the other diagonal
                tx = h - 1 - y;
                ty = w - 1 - x;
                break;
            case 8: // a quarter turn anticlockwise
                tx = y;
                ty = w - 1 - x;
                break;
            default:
                break;
            }
            to.row(ty)[tx] = row[x];
        }
    }
}

// Whether `transform` leaves every colour where it is, give or take a level: the profile is sRGB's
// own under whatever name (most photos with a profile carry one). Tried on a grid of colours and
// every grey.
bool keepsColours(cmsHTRANSFORM transform, bool greysOnly) {
    std::vector<std::uint32_t> probe;
    for (unsigned r = 0; r < 256 && !greysOnly; r += 17)
        for (unsigned g = 0; g < 256; g += 17)
            for (unsigned b = 0; b < 256; b += 17)
                probe.push_back(rgb(r, g, b));
    for (unsigned grey = 0; grey < 256; ++grey)
        probe.push_back(rgb(grey, grey, grey));
    std::vector<std::uint32_t> made(probe.size(), 0xff000000u);
    cmsDoTransform(transform, probe.data(), made.data(), cmsUInt32Number(probe.size()));
    for (std::size_t i = 0; i < probe.size(); ++i)
        for (const int shift : {0, 8, 16})
            if (std::abs(int(probe[i] >> shift & 0xff) - int(made[i] >> shift & 0xff)) > 1)
                return false;
    return true;
}

// What a transform into sRGB reads: 32-bit pixels of a colour picture (libjpeg's RGB), of a grey
// one (the same grey in every channel), or the four inks of a CMYK one as libjpeg gives them
// (inverted, as Adobe's programs write them).
enum class Pixel { Rgb, Grey, Cmyk };

// The layout Little CMS is told for each, all four bytes a pixel so that it converts in place: the
// grey is read from the first byte of the pixel in memory (blue, or alpha first on a big-endian
// machine: there the grey is the last byte).
cmsUInt32Number layoutOf(Pixel pixel) {
    switch (pixel) {
    case Pixel::Grey:
        return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3) |
               (kLittleEndian ? 0 : SWAPFIRST_SH(1));
    case Pixel::Cmyk:
        return TYPE_CMYK_8_REV;
    case Pixel::Rgb:
        break;
    }
    return kLcmsRgb32;
}

// The profile pixels are turned into: the screen's (`screen`, an ICC profile's bytes) where it is an
// RGB profile a picture can be drawn into, else sRGB.
cmsHPROFILE openTarget(std::string_view screen) {
    if (!screen.empty()) {
        cmsHPROFILE profile = cmsOpenProfileFromMem(screen.data(), cmsUInt32Number(screen.size()));
        if (profile && cmsGetColorSpace(profile) == cmsSigRgbData &&
            cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
            return profile;
        if (profile)
            cmsCloseProfile(profile);
    }
    return cmsCreate_sRGBProfile();
}

// A transform from an ICC profile (`icc`, or sRGB when empty) into the screen's profile or sRGB
// (see openTarget()), in place on 32-bit pixels; null when the profile is broken, is not one for
// the picture's kind of pixels (a grey profile on a colour picture) or changes nothing (the same
// profile under another name: most photos with a profile carry sRGB's). Grey and CMYK profiles
// are applied as RGB ones are: a grey photo's dot gain or a printer's inks are what its colours
// mean. Without Little CMS's cache of the last pixel, so that decodes on several threads may
// share it.
std::shared_ptr<void> transformFor(std::string_view icc, Pixel pixel, std::string_view screen) {
    cmsHPROFILE profile =
        icc.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!profile)
        return {};
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    // An RGB profile reads the grey picture's pixels as the RGB they are by now.
    const Pixel as = pixel == Pixel::Grey && space == cmsSigRgbData ? Pixel::Rgb : pixel;
    const bool fits = (as == Pixel::Rgb && space == cmsSigRgbData) || (as == Pixel::Grey && space == cmsSigGrayData) ||
                      (as == Pixel::Cmyk && space == cmsSigCmykData);
    cmsHTRANSFORM transform = nullptr;
    if (fits) {
        cmsHPROFILE target = openTarget(screen);
        if (target) {
            transform =
                cmsCreateTransform(profile, layoutOf(as), target, kLcmsRgb32, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
            cmsCloseProfile(target);
        }
    }
    cmsCloseProfile(profile);
    if (transform && as != Pixel::Cmyk && keepsColours(transform, as == Pixel::Grey)) {
        cmsDeleteTransform(transform);
        transform = nullptr;
    }
    if (!transform)
        return {};
    return std::shared_ptr<void>(transform, [](void* made) { cmsDeleteTransform(made); });
}

// The transforms for the profiles met last. Making one samples its curves, milliseconds of work,
// and the photos of a folder mostly carry one profile (their camera's or their phone's).
class Transforms {
public:
    // The transform for the file in `info` into `screen` (see transformFor()): from the profile in
    // the file's header where that one can be used, else from sRGB (the pixels libjpeg makes of
    // a file without one). Nothing for a file without a profile shown in sRGB.
    ColourTransform forFile(j_decompress_ptr info, Pixel pixel, std::string_view screen) {
        JOCTET* icc = nullptr;
        unsigned int size = 0;
        std::string profile;
        if (jpeg_read_icc_profile(info, &icc, &size)) {
            profile.assign(reinterpret_cast<const char*>(icc), size);
            std::free(icc);
        }
        if (profile.empty() && screen.empty())
            return {};
        if (!profile.empty())
            if (std::shared_ptr<void> own = kept(profile, pixel, screen))
                return {std::move(own), pixel == Pixel::Cmyk};
        if (screen.empty())
            return {};
        // Drawn as sRGB (no profile, or one that cannot be used): from sRGB into the screen's.
        return {kept({}, Pixel::Rgb, screen), false};
    }

private:
    std::shared_ptr<void> kept(const std::string& profile, Pixel pixel, std::string_view screen) {
        const std::lock_guard lock(m_mutex);
        const auto known = std::find_if(m_kept.begin(), m_kept.end(), [&](const Kept& kept) {
            return kept.profile == profile && kept.pixel == pixel && kept.screen == screen;
        });
        if (known != m_kept.end()) {
            std::rotate(m_kept.begin(), known, known + 1);
            return m_kept.front().transform;
        }
        std::shared_ptr<void> made = transformFor(profile, pixel, screen);
        m_kept.insert(m_kept.begin(), Kept{profile, pixel, std::string(screen), made});
        if (m_kept.size() > kKept)
            m_kept.pop_back();
        return made;
    }

    static constexpr std::size_t kKept = 4;
    struct Kept {
        std::string profile; // the ICC profile's bytes; empty for sRGB
        Pixel pixel;
        std::string screen;              // the screen's profile; empty for sRGB
        std::shared_ptr<void> transform; // null for a profile that cannot be used or changes nothing
    };
    std::mutex m_mutex;
    std::vector<Kept> m_kept; // the one used last first
};

// Made once and never destroyed: a decode on a background thread may outlast main().
Transforms& transforms() {
    static auto* kept = new Transforms;
    return *kept;
}

// The decode itself. libjpeg reports errors by longjmp to the setjmp below, so every object with a
// destructor lives in the Session, made before it, and none is made between it and a libjpeg call.
Result run(Source& file, const Request* request) {
    Session s;
    Result result;
    bool cmyk = false;
    bool averaging = false;

    s.file = &file;
    if (request) {
        s.maxScans = request->budget.scans;
        s.cancelled = request->cancelled;
        s.stopAsked = request->stopAsked;
    }
    if (!file.rewind())
        return result;

    if (setjmp(s.jump) != 0) {
        result.status = s.stop;
        result.pixels = {};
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
    result.header.stored = Size{int(s.info.image_width), int(s.info.image_height)};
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
    const Size averagedStored = result.header.swapsSides() ? request->averagedTo.transposed() : request->averagedTo;
    const bool streaming = request->rows != nullptr;
    averaging = !streaming && !averagedStored.empty() && averagedStored.width <= result.header.stored.width &&
                averagedStored.height <= result.header.stored.height;
    s.info.scale_num = 1;
    s.info.scale_denom = averaging || streaming ? 1 : unsigned(std::clamp(request->denominator, 1, 8));
    s.info.dct_method = JDCT_ISLOW;
    const auto pixelBytes = [](Size size) { return std::int64_t(size.width) * size.height * 4; };
    while (!averaging && !streaming && request->coarserOverBudget && s.info.scale_denom < 8 &&
           pixelBytes(scaledSize(result.header.stored, int(s.info.scale_denom))) > request->budget.output)
        s.info.scale_denom *= 2;
    jpeg_calc_output_dimensions(&s.info);
    // A library that scaled another way would have every answer refused by the viewer.
    if (const Size expected = scaledSize(result.header.stored, int(s.info.scale_denom));
        int(s.info.output_width) != expected.width || int(s.info.output_height) != expected.height)
        return result;

    const Size out = averaging ? averagedStored : Size{int(s.info.output_width), int(s.info.output_height)};
    if ((!streaming && std::int64_t(out.width) * out.height * 4 > request->budget.output) ||
        coefficientBytes(s.info) > request->budget.working) {
        result.status = Status::OverBudget;
        return result;
    }
    s.info.mem->max_memory_to_use = long(request->budget.working);
    const Pixel pixel = cmyk ? Pixel::Cmyk : s.info.jpeg_color_space == JCS_GRAYSCALE ? Pixel::Grey : Pixel::Rgb;
    s.colours = transforms().forFile(&s.info, pixel, request->screenProfile);
    void* const colours = s.colours.handle.get();
    // CMYK goes through its profile straight from the inks, in place of the plain conversion.
    const bool inks = s.colours.fromInks;
    const auto toRgb = [&](std::uint32_t* line, JDIMENSION count) {
        if (inks) {
            cmsDoTransform(colours, line, line, count);
            for (JDIMENSION x = 0; x < count; ++x)
                line[x] |= 0xff000000u; // opaque: the fourth byte held the black ink
        } else if (cmyk)
            cmykToRgb32(line, count);
    };

    // A progressive file is read scan by scan until the preview's coefficients are in, then drawn
    // from those; the end of the file comes first for a file whose scans run another way.
    const bool early = !averaging && request->preview && s.info.progressive_mode && s.info.scale_denom > 1;
    if (early) {
        s.info.buffered_image = TRUE;
        s.info.do_block_smoothing = FALSE; // guesses of missing coefficients cost more than they show
    }
    if (streaming && !request->rows->begin(result.header)) {
        result.status = Status::Stopped;
        return result;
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
    const JDIMENSION width = s.info.output_width;
    if (streaming) {
        s.row.resize(width);
        while (s.info.output_scanline < s.info.output_height) {
            JSAMPROW target = reinterpret_cast<JSAMPROW>(s.row.data());
            if (jpeg_read_scanlines(&s.info, &target, 1) != 1)
                break;
            toRgb(s.row.data(), width);
            if (colours && !inks)
                cmsDoTransform(colours, s.row.data(), s.row.data(), width);
            if (s.noPictureData)
                return result;
            if (!request->rows->row(s.row.data())) {
                result.status = Status::Stopped;
                return result;
            }
        }
        result.status = s.noPictureData ? Status::Unreadable : Status::Decoded;
        return result;
    }

    // The picture is made where the caller wants it, unless it is turned afterwards: then in the
    // stored orientation first.
    const Size upright = result.header.swapsSides() ? out.transposed() : out;
    const bool turned = result.header.orientation != 1;
    Pixels pixels;
    if (turned) {
        s.stored.reset(new (std::nothrow) std::uint32_t[std::size_t(out.width) * std::size_t(out.height)]);
        if (s.stored)
            pixels = Pixels{s.stored.get(), out.width, out.height};
    } else if (request->allocate) {
        pixels = request->allocate(out);
    }
    if (pixels.isNull() || pixels.width != out.width || pixels.height != out.height) {
        result.status = Status::OverBudget;
        return result;
    }
    if (averaging) {
        s.row.resize(width);
        s.averager.start(Size{int(width), int(s.info.output_height)}, pixels);
    }
    while (s.info.output_scanline < s.info.output_height) {
        std::uint32_t* line = averaging ? s.row.data() : pixels.row(int(s.info.output_scanline));
        JSAMPROW target = reinterpret_cast<JSAMPROW>(line);
        if (jpeg_read_scanlines(&s.info, &target, 1) != 1)
            break;
        toRgb(line, width);
        if (averaging)
            s.averager.addRow(line);
        if (s.noPictureData)
            return result;
    }
    if (averaging)
        s.averager.finish();
    if (s.noPictureData)
        return result;

    if (turned) {
        const Pixels to = request->allocate ? request->allocate(upright) : Pixels{};
        if (to.isNull() || to.width != upright.width || to.height != upright.height) {
            result.status = Status::OverBudget;
            return result;
        }
        turn(pixels, to, result.header.orientation);
        s.stored.reset();
        pixels = to;
    }
    if (colours && !inks) {
        for (int y = 0; y < pixels.height; ++y)
            cmsDoTransform(colours, pixels.row(y), pixels.row(y), cmsUInt32Number(pixels.width));
    }
    result.converted = colours != nullptr;
    result.pixels = pixels;
    result.status = Status::Decoded;
    return result;
}

} // namespace

Size scaledSize(Size stored, int denominator) {
    const std::int64_t eighths = (8 + std::clamp(denominator, 1, 8) - 1) / std::clamp(denominator, 1, 8);
    const auto scaled = [eighths](int side) { return int((std::int64_t(side) * eighths + 7) / 8); };
    return {scaled(stored.width), scaled(stored.height)};
}

Result readHeader(Source& source) {
    return run(source, nullptr);
}

Result decode(Source& source, const Request& request) {
    return run(source, &request);
}

// --- Averaging -----------------------------------------------------------------------------------

void AreaAverager::start(Size source, Pixels target) {
    m_source = source;
    m_target = target;
    const int sw = source.width;
    const std::int64_t tw = target.width;
    m_columns.resize(std::size_t(sw));
    for (int x = 0; x < sw; ++x)
        m_columns[std::size_t(x)] = split(x, sw, tw);
    m_rowSum.assign(std::size_t(tw) * 3, 0.f);
    m_rows[0].assign(std::size_t(tw) * 3, 0.f);
    m_rows[1].assign(std::size_t(tw) * 3, 0.f);
    m_y = 0;
    m_first = 0;
}

void AreaAverager::addRow(const std::uint32_t* row) {
    std::fill(m_rowSum.begin(), m_rowSum.end(), 0.f);
    for (std::size_t x = 0; x < m_columns.size(); ++x) {
        const Share& share = m_columns[x];
        const std::uint32_t p = row[x];
        float* to = &m_rowSum[std::size_t(share.index) * 3];
        const float r = float(p >> 16 & 0xff), g = float(p >> 8 & 0xff), b = float(p & 0xff);
        to[0] += share.first * r;
        to[1] += share.first * g;
        to[2] += share.first * b;
        if (share.second > 0.f) {
            to[3] += share.second * r;
            to[4] += share.second * g;
            to[5] += share.second * b;
        }
    }
    const Share share = split(m_y++, m_source.height, m_target.height);
    while (share.index > m_first)
        emitRow();
    add(m_rows[0], share.first);
    if (share.second > 0.f)
        add(m_rows[1], share.second);
}

void AreaAverager::finish() {
    while (m_first < m_target.height)
        emitRow();
}

// How source pixel `i` of `count` falls onto `targets` target pixels, in exact integers.
AreaAverager::Share AreaAverager::split(std::int64_t i, std::int64_t count, std::int64_t targets) {
    const std::int64_t index = i * targets / count;
    const std::int64_t end = (index + 1) * count; // the target pixel's end, in units of 1/targets
    if ((i + 1) * targets <= end)
        return {int(index), float(targets) / float(count), 0.f};
    return {int(index), float(end - i * targets) / float(count), float((i + 1) * targets - end) / float(count)};
}

void AreaAverager::add(std::vector<float>& row, float weight) {
    for (std::size_t k = 0; k < row.size(); ++k)
        row[k] += weight * m_rowSum[k];
}

void AreaAverager::emitRow() {
    if (m_first < m_target.height) {
        std::uint32_t* out = m_target.row(m_first);
        const auto channel = [](float v) { return unsigned(std::lround(std::clamp(v, 0.f, 255.f))); };
        for (int x = 0; x < m_target.width; ++x) {
            const float* v = &m_rows[0][std::size_t(x) * 3];
            out[x] = rgb(channel(v[0]), channel(v[1]), channel(v[2]));
        }
    }
    ++m_first;
    std::swap(m_rows[0], m_rows[1]);
    std::fill(m_rows[1].begin(), m_rows[1].end(), 0.f);
}

} // namespace bildreigen::jpeg::engine
