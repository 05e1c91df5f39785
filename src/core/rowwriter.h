#pragma once

#include <QByteArray>
#include <QRgb>
#include <QSize>
#include <memory>

class QIODevice;

namespace bildreigen {

// Writes a picture row by row, top to bottom, as the rows are decoded: a picture of any size is
// written in the memory of a row or two. Each call returns false once the writing has failed
// (the device refused bytes, or the format cannot hold the picture).
class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Whether the format can hold a picture of `size` at all.
    virtual bool fits(QSize) const { return true; }
    // Starts a picture of `size` pixels.
    virtual bool begin(QSize size) = 0;
    // The next row: `size.width()` pixels, opaque RGB.
    virtual bool write(const QRgb* row) = 0;
    // After the last row.
    virtual bool finish() = 0;
};

// A row writer for Qt's image format `format` onto `device`, for the formats that can be written
// row by row: "png", "tiff", "bmp", "ppm" and "pgm" (as Qt writes them: 8 bits a channel, grey by
// luminance for "pgm"). Null for every other format.
std::unique_ptr<RowWriter> rowWriterFor(const QByteArray& format, QIODevice* device);

} // namespace bildreigen
