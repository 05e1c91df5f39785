#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

namespace bildreigen {

// A picture that holds at most one decoded graphic, read from a file whose extension names its
// format. It keeps the bytes it was read from, so the file can be written again unchanged, and
// decodes only as many pixels as the box it is shown in needs.
class Picture {
public:
    // Qt's reader for a registered extension (without the dot, any case); empty when the extension
    // is not registered. An empty extension means "decide by content".
    static QByteArray formatForExtension(const QString& extension);

    // Reads `fileName` (relative names resolve against the current directory). `decodeBox` is the
    // largest box the picture will be drawn into; an empty box decodes every pixel. Throws Error
    // and keeps the previous graphic when the file cannot be read or decoded.
    void load(const QString& fileName, QSize decodeBox = {});
    // The upright pixel size of `fileName`, read from its header alone, with the same choice of
    // reader and the same errors as load().
    static QSize readSize(const QString& fileName);
    void clear();

    // Writes the picture to `path` in the format its extension names (any case): the JPEG
    // extensions get the bytes the picture was read from, unchanged; png, bmp, xpm, tif, tiff,
    // pbm, pgm and ppm get every pixel encoded anew. Throws Error for ico, cur, icns and gif (not
    // writable here), for any other extension ("Unknown picture extension") and when the write
    // fails; a file already at `path` is replaced only by a complete write. An empty picture
    // writes nothing and raises no error.
    void saveToFile(const QString& path) const;

    bool isEmpty() const { return m_image.isNull(); }
    // Size of the graphic in pixels, upright; 0 x 0 when empty.
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    QSize size() const { return m_size; }

    // The decoded pixels: at least as large as the fitted size in the decode box, at most size().
    const QImage& image() const { return m_image; }
    const QByteArray& sourceData() const { return m_data; }
    const QByteArray& sourceFormat() const { return m_format; }
    // Changes with every load or clear, so views can tell when a cached rendering is stale.
    std::uint64_t generation() const { return m_generation; }

private:
    QByteArray m_data;
    QByteArray m_format;
    QSize m_size{0, 0};
    QImage m_image;
    std::uint64_t m_generation = 0;
};

// The libjpeg-turbo scale denominator (1, 2, 4 or 8) for decoding a `stored`-size JPEG so that it
// still covers the size it is fitted to in `box`. An empty box means full size.
int jpegScaleDenominator(QSize stored, QSize box);

} // namespace bildreigen
