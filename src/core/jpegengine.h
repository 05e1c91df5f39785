#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// The JPEG decoding itself, with libjpeg-turbo and Little CMS and nothing of Qt: the decoder helper
// links it alone, so that a confined helper maps no toolkit. core/jpegdecoder.h puts Qt's types
// around it for the viewer.
namespace bildreigen::jpeg {

// What one decode may spend. `working` bounds libjpeg's own memory, above all the coefficient
// buffers a progressive file needs (two bytes per sample of the whole picture, whatever the
// scale); `output` bounds the decoded pixels; `scans` bounds the progressive scans (cameras and
// encoders write about ten; a file with thousands of tiny scans only burns time).
struct Budget {
    std::int64_t working;
    std::int64_t output;
    int scans;
};

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kMaxScans = 500;
// Showing a picture: every photo camera makes (a progressive 4:2:0 file up to about 130 MP), and
// scaled pixels for the box of a large screen (a decode over this is made at a coarser scale).
constexpr Budget kDisplayBudget{384 * kMiB, 128 * kMiB, kMaxScans};
// The settled decode reads every pixel of the file: up to this many, about a second's work.
constexpr std::int64_t kSettleMaxPixels = 120'000'000;
// Writing a picture in another format needs every pixel: up to 16,000 x 16,000.
constexpr Budget kSaveBudget{384 * kMiB, 1024 * kMiB, kMaxScans};

enum class Status {
    Decoded,
    Stopped,    // the row sink (Request::rows) asked to stop
    Unreadable, // not a JPEG, or no picture data in it
    OverBudget, // larger than the budget allows, or too many scans
    Cancelled,
};

namespace engine {

struct Size {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    Size transposed() const { return {height, width}; }
};

// The size libjpeg decodes a picture stored at `stored` to at 1/denominator (1, 2, 4 or 8): by M/8
// with the smallest M that reaches 1/denominator, each side rounded up. The one statement of that
// rule: the engine holds libjpeg to it, and the viewer checks its helpers' answers by it.
Size scaledSize(Size stored, int denominator);

struct Header {
    Size stored;         // as the frame header gives it
    int orientation = 1; // EXIF orientation, 1 to 8
    bool progressive = false;

    bool swapsSides() const { return orientation >= 5; }
    Size upright() const { return swapsSides() ? stored.transposed() : stored; }
};

// A picture as 32-bit words 0xffRRGGBB (in memory as QImage::Format_RGB32 keeps it), rows of
// exactly `width` words one after the other. Not owned.
struct Pixels {
    std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;

    bool isNull() const { return bits == nullptr; }
    std::uint32_t* row(int y) const { return bits + std::size_t(y) * std::size_t(width); }
};

// The bytes of a file, read from its start.
class Source {
public:
    virtual ~Source() = default;
    // Back to the first byte; false when that fails.
    virtual bool rewind() = 0;
    // Up to `size` bytes; 0 at the end, -1 on an error.
    virtual std::int64_t read(unsigned char* data, std::int64_t size) = 0;
};

// Takes a picture's rows as they are decoded, top to bottom, at full size in the stored
// orientation, in sRGB: a picture of any size passes through a row at a time.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Before the first row; false stops the decode (Status::Stopped).
    virtual bool begin(const Header& header) = 0;
    // One row of header.stored.width pixels; false stops the decode.
    virtual bool row(const std::uint32_t* pixels) = 0;
};

struct Request {
    // Decode at 1/denominator of the stored size (1, 2, 4 or 8), the cheapest way to get fewer
    // pixels; a coarser one when these pixels would be over the budget.
    int denominator = 1;
    // When not empty: the picture, decoded at full size, reduced to exactly this upright size by
    // averaging the area each target pixel covers, row by row as the rows are decoded (so the full
    // picture is never held). `denominator` is then ignored.
    Size averagedTo;
    Budget budget = kDisplayBudget;
    // Whether pixels over `budget.output` are made at a coarser scale (for showing) or make the
    // decode Status::OverBudget (where every pixel is needed).
    bool coarserOverBudget = true;
    // When set: every row at full size goes to this sink as it is decoded and none is kept;
    // `denominator`, `averagedTo`, `budget.output` and `allocate` do not apply.
    RowSink* rows = nullptr;
    // A progressive file may be drawn from its first scans: as soon as every coefficient the
    // scaled decode uses has arrived (give or take its lowest bits), the rest of the file is left
    // unread. Only for a scaled decode (denominator above 1); see Result::preview.
    bool preview = false;
    // Polled while decoding; once true, the decode stops with Status::Cancelled.
    const std::atomic<bool>* cancelled = nullptr;
    // Asked at the same moments, where a flag will not do (another process asks): true stops the
    // decode with Status::Cancelled.
    bool (*stopAsked)() = nullptr;
    // The ICC profile of the screen the pixels are for (its bytes, which must outlive the decode):
    // colours are turned into it instead of sRGB where it is an RGB profile for output; empty,
    // broken or any other kind: sRGB.
    std::string_view screenProfile;
    // Where the upright picture goes: room for a picture of the given size, or null Pixels when
    // there is none (the decode is then Status::OverBudget). Asked once: before the first row, or
    // after the last for a picture that is turned (it is decoded into a buffer of its own first).
    std::function<Pixels(Size)> allocate;
};

struct Result {
    Status status = Status::Unreadable;
    Header header;
    Pixels pixels; // what `allocate` gave, upright, in sRGB or the screen's profile; null unless decoded
    // The pixels were drawn from the first scans of a progressive file (Request::preview): close
    // to the file's picture at that scale, not the same.
    bool preview = false;
    // The colours were turned: from the file's own profile, or into the screen's.
    bool converted = false;
};

// The header of the JPEG in `source`; nothing else is read. Status::Decoded when it is complete.
Result readHeader(Source& source);
// The picture in `source`.
Result decode(Source& source, const Request& request);

// Reduces rows of a source width to a picture of the target's size: each target pixel is the mean
// of the source area it covers, pixels on a boundary counted by their share. Keeps two target
// rows: the one scaler of every rendering called settled.
class AreaAverager {
public:
    // `target` (not owned) is at most `source` on each side.
    void start(Size source, Pixels target);
    void addRow(const std::uint32_t* row);
    void finish();

private:
    struct Share {
        int index;    // the target pixel the source pixel starts in
        float first;  // its share of that target pixel
        float second; // its share of the next one
    };
    static Share split(std::int64_t i, std::int64_t count, std::int64_t targets);
    void add(std::vector<float>& row, float weight);
    void emitRow();

    Size m_source;
    Pixels m_target;
    std::vector<Share> m_columns;
    std::vector<float> m_rowSum;
    std::vector<float> m_rows[2];
    int m_y = 0;
    int m_first = 0; // the target row m_rows[0] collects
};

} // namespace engine

} // namespace bildreigen::jpeg
