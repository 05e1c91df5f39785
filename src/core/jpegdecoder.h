#pragma once

#include "core/jpegengine.h"

#include <QByteArray>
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
// make the decoder neither allocate without bound nor work without end. The decoding itself is in
// core/jpegengine.h; this is it in Qt's types, and the choice of where it runs.
namespace bildreigen::jpeg {

struct Header {
    QSize stored;        // as the frame header gives it
    int orientation = 1; // EXIF orientation, 1 to 8
    bool progressive = false;

    bool swapsSides() const { return orientation >= 5; }
    QSize upright() const { return swapsSides() ? stored.transposed() : stored; }
};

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

// What engine::Request asks, in Qt's types; each field means what it means there.
struct Request {
    int denominator = 1;
    QSize averagedTo; // when valid
    Budget budget = kDisplayBudget;
    bool coarserOverBudget = true;
    RowSink* rows = nullptr; // Result::image stays null
    bool preview = false;
    const std::atomic<bool>* cancelled = nullptr;
    bool (*stopAsked)() = nullptr;
    QByteArray screenProfile; // an ICC profile's bytes, or empty for sRGB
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
