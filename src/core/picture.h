#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace bildreigen {

namespace files {
class Folder;
class ReadOnlyFile;
} // namespace files

// What a file looked like when it was read: a picture shown from it is still that file's picture
// as long as the stamp is the same.
struct FileStamp {
    qint64 size = -1;
    qint64 modified = 0; // milliseconds since the epoch
    // A rewrite in place that keeps size and modification time changes the status change time;
    // another file under the name has another inode or device.
    qint64 changed = 0; // nanoseconds since the epoch
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;

    // The stamp of `path` now (looked up through `folder` when it is in it); nothing when there is
    // no such file.
    static std::optional<FileStamp> of(const QString& path, const files::Folder* folder = nullptr);
};

// A picture that holds at most one decoded graphic, read from a file whose extension names its
// format. It decodes only as many pixels as the box it is shown in needs, upright by the file's
// orientation and in sRGB. It remembers the file (path and stamp) rather than its bytes: writing
// the picture again reads the file once more, and refuses when the file has changed meanwhile.
class Picture {
public:
    // Qt's reader for a registered extension (without the dot, any case); empty when the extension
    // is not registered.
    static QByteArray formatForExtension(const QString& extension);

    // How many pixels a decode makes. The default: at least the picture's fitted size in `box`,
    // by the cheapest scaled decode (an empty box decodes every pixel). `settled`: exactly the
    // fitted size, every pixel the mean of the file's full-size pixels it covers (slower, sharpest).
    // A fast decode of a progressive JPEG may stop after the scans its scale needs (isPreview()).
    struct Decode {
        QSize box;
        bool settled = false;
        // Polled while decoding; once true the decode stops with an error.
        const std::atomic<bool>* cancelled = nullptr;
        // The folder held open that the file is in: the file is reached through it by its name
        // (and read through it again when the picture is saved), wherever the folder is now.
        std::shared_ptr<const files::Folder> folder = nullptr;
    };

    // The picture in `fileName` (relative names resolve against the current directory). Only a
    // regular file is read; a JPEG is decoded within a budget of memory and scans. Throws Error
    // when the file cannot be read, decoded or is over the budget.
    static Picture fromFile(const QString& fileName, QSize decodeBox = {});
    static Picture fromFile(const QString& fileName, const Decode& decode);

    // Replaces this picture by the one in `fileName`; on failure throws and keeps this one.
    void load(const QString& fileName, QSize decodeBox = {});
    // Takes `other`'s graphic, as a load would.
    void assign(Picture&& other);
    void clear();
    // Keeps the pixels at three bytes each rather than four (see packedPixels).
    void packPixels();

    bool isEmpty() const { return m_image.isNull(); }
    // Size of the graphic in pixels, upright; 0 x 0 when empty.
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    QSize size() const { return m_size; }

    // The decoded pixels: at least as large as the fitted size in the decode box, at most size().
    const QImage& image() const { return m_image; }
    // Whether image() has enough pixels to be drawn fitted into `box` without enlarging it.
    bool covers(QSize box) const;
    // Whether no sharper pixels for `box` will come: every pixel of the file is held, or a settled
    // decode (see Decode) that covers the box.
    bool isSettledFor(QSize box) const;
    // Whether the pixels were drawn from the first scans of a progressive file: a quick first
    // look, close to the picture at that scale but not the same (a settled decode reads it all).
    bool isPreview() const { return m_preview; }

    // The picture resampled once to exactly `size` (the pixels held when they have that size).
    QImage rendering(QSize size) const;

    const QString& sourcePath() const { return m_path; }
    const QByteArray& sourceFormat() const { return m_format; }
    const FileStamp& sourceStamp() const { return m_stamp; }

    // Writes the picture to `path` in the format its extension names (any case): the JPEG
    // extensions get the bytes of the file the picture was read from, copied unchanged piece by
    // piece (any size), refused when that file has changed since; png, bmp, xpm, tif, tiff,
    // pbm, pgm and ppm get every pixel encoded anew. Throws Error for ico, cur, icns and gif (not
    // writable here), for any other extension ("Unknown picture extension") and when the write
    // fails; a file already at `path` is replaced only by a complete write. An empty picture
    // writes nothing and raises no error.
    // Once `cancelled` is set, a save that waits on its decoder stops and writes nothing.
    void saveToFile(const QString& path, const std::atomic<bool>* cancelled = nullptr) const;

    // Changes with every load or clear, so views can tell when a cached rendering is stale.
    std::uint64_t generation() const { return m_generation; }

private:
    // Writes the JPEG in `source` to `path` in `format` row by row, in the memory of a few rows;
    // false (nothing written) where the format or the picture's orientation does not allow it.
    bool streamToFile(files::ReadOnlyFile& source, const QString& path, const QByteArray& format,
                      const std::atomic<bool>* cancelled) const;

    QString m_path;                                // absolute
    std::shared_ptr<const files::Folder> m_folder; // the folder held open it was read through, if any
    FileStamp m_stamp;
    QByteArray m_format;
    QSize m_size{0, 0};
    QImage m_image;
    bool m_settled = false;
    bool m_preview = false;
    std::uint64_t m_generation = 0;
};

// The libjpeg-turbo scale denominator (1, 2, 4 or 8) for decoding a `stored`-size JPEG so that it
// still covers the size it is fitted to in `box`. An empty box means full size. For a first paint,
// which its settled rendering replaces moments later, a decode that falls short of that size by at
// most an eighth will do: a 24 MP photo in the main box is read at 1/8 rather than 1/4, in about
// two thirds of the time, and drawn about 7 % larger than decoded.
enum class ScaleUse { Settled, FirstPaint };
int jpegScaleDenominator(QSize stored, QSize box, ScaleUse use = ScaleUse::Settled);

// `image` with three bytes a pixel (QImage::Format_RGB888) where it has four without alpha: a
// quarter less memory for pictures held for a long time (the shown one, its neighbours), at no
// visible cost (drawing one converts on the fly, a fraction of a millisecond for a box full).
QImage packedPixels(const QImage& image);

} // namespace bildreigen
