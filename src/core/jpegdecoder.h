#pragma once

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>

namespace bildreigen::files {
class ReadOnlyFile;
}

// JPEG decoding with libjpeg-turbo, with limits that hold for each decode on its own: a file can
// make the decoder neither allocate without bound nor work without end.
namespace bildreigen::jpeg {

// What one decode may spend. `working` bounds libjpeg's own memory, above all the coefficient
// buffers a progressive file needs (two bytes per sample of the whole picture, whatever the
// scale); `output` bounds the decoded pixels; `scans` bounds the progressive scans (cameras and
// encoders write about ten; a file with thousands of tiny scans only burns time).
struct Budget {
    qint64 working;
    qint64 output;
    int scans;
};

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kMaxScans = 500;
// Showing a picture: every photo camera makes (a progressive 4:2:0 file up to about 130 MP), and
// scaled pixels for the box of a large screen (a decode over this is made at a coarser scale).
constexpr Budget kDisplayBudget{384 * kMiB, 128 * kMiB, kMaxScans};
// The settled decode reads every pixel of the file: up to this many, about a second's work.
constexpr qint64 kSettleMaxPixels = 120'000'000;
// Writing a picture in another format needs every pixel: up to 16,000 x 16,000.
constexpr Budget kSaveBudget{384 * kMiB, 1024 * kMiB, kMaxScans};

struct Header {
    QSize stored;        // as the frame header gives it
    int orientation = 1; // EXIF orientation, 1 to 8
    bool progressive = false;

    bool swapsSides() const { return orientation >= 5; }
    QSize upright() const { return swapsSides() ? stored.transposed() : stored; }
};

enum class Status {
    Decoded,
    Stopped,    // the row sink (Request::rows) asked to stop
    Unreadable, // not a JPEG, or no picture data in it
    OverBudget, // larger than the budget allows, or too many scans
    Cancelled,
};

struct Header;

// Takes a picture's rows as they are decoded, top to bottom, at full size in the stored
// orientation, in sRGB: a picture of any size passes through a row at a time.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Before the first row; false stops the decode (Status::Stopped).
    virtual bool begin(const Header& header) = 0;
    // One row of header.stored.width() pixels; false stops the decode.
    virtual bool row(const QRgb* pixels) = 0;
};

struct Request {
    // Decode at 1/denominator of the stored size (1, 2, 4 or 8), the cheapest way to get fewer
    // pixels; a coarser one when these pixels would be over the budget.
    int denominator = 1;
    // When valid: the picture, decoded at full size, reduced to exactly this upright size by
    // averaging the area each target pixel covers, row by row as the rows are decoded (so the full
    // picture is never held). `denominator` is then ignored.
    QSize averagedTo;
    Budget budget = kDisplayBudget;
    // Whether pixels over `budget.output` are made at a coarser scale (for showing) or make the
    // decode Status::OverBudget (where every pixel is needed).
    bool coarserOverBudget = true;
    // When set: every row at full size goes to this sink as it is decoded and none is kept
    // (Result::image stays null); `denominator`, `averagedTo` and `budget.output` do not apply.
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
    // Where the decoded pixels go when set (not for `rows`): a writable image of the given size in
    // QImage::Format_RGB32, or a null one when there is no room for it. Otherwise the heap.
    std::function<QImage(QSize)> allocate;
};

struct Result {
    Status status = Status::Unreadable;
    Header header;
    QImage image; // upright, in sRGB; null unless decoded
    // The image was drawn from the first scans of a progressive file (Request::preview): close to
    // the file's picture at that scale, not the same.
    bool preview = false;
};

// The header of the JPEG in `file`, read from its start; nothing else is read. Status::Decoded
// when the header is complete. Through the installed decoder (see installDecoder()).
Result readHeader(files::ReadOnlyFile& file);

// The picture in `file`, read from its start. Through the installed decoder.
Result decode(files::ReadOnlyFile& file, const Request& request);

// The same two, decoded in this process.
Result readHeaderHere(files::ReadOnlyFile& file);
Result decodeHere(files::ReadOnlyFile& file, const Request& request);

// `source` reduced to exactly `size` (each side at most the source's) by averaging the area each
// target pixel covers, partial pixels weighted by their share: the one scaler of every rendering
// called settled, whether made while decoding or from pixels held (opaque RGB out).
QImage areaAverage(const QImage& source, QSize size);

// Something that decodes elsewhere (a confined helper process) what readHeader() and decode()
// are asked for. Called from any thread.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Result readHeader(files::ReadOnlyFile& file) = 0;
    virtual Result decode(files::ReadOnlyFile& file, const Request& request) = 0;
    // The files decoded from now on are in `folder` (a key that tells one folder from every other,
    // see files::Folder::key()). When that is another folder than before, what decoded the last
    // folder's files decodes none of this one's.
    virtual void newFolder(const QString& folder) { (void)folder; }
};

// Makes readHeader() and decode() go through `decoder` (not owned; it must outlive every decode),
// or, with null, decode in this process. Set while no decode runs.
void installDecoder(Decoder* decoder);
Decoder* installedDecoder();
// Tells the installed decoder which folder the files decoded from now on are in.
void newFolder(const QString& folder);

} // namespace bildreigen::jpeg
