/*
 * Makes synthetic pictures, saves them as JPEG and measures picture quality and memory use. The
 * pictures are drawn in memory, and the same size and seed give the same pixels again. saveJpeg
 * encodes through Qt, while saveJpegWithScans and saveFlatJpeg both hand a row callback to
 * writeJpeg, which drives libjpeg and holds the compressed file in memory until it is complete.
 * areaAverage and psnr work on RGB32 copies, so their inputs may have other formats. The memory
 * functions go through /proc/self and so need Linux.
 */
#include "photos/photo.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <jpeglib.h>

namespace testing {

QImage cameraLikePhoto(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the noise loop writes to the scan lines
        // directly.
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, QColor(230, 180, 90));
        gradient.setColorAt(0.5, QColor(60, 130, 70 + int(seed % 100)));
        gradient.setColorAt(1, QColor(40, 60, 150));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(QColor(250, 250, 250), qMax(1, size.width() / 1200)));
        // Lines stand a fiftieth of the width apart, but at least 8 pixels: 80 apart at a width of
        // 4000, 8 apart at 200.
        for (int x = 0; x < size.width(); x += qMax(8, size.width() / 50))
            painter.drawLine(x, 0, x + size.width() / 3, size.height());
    }
    QRandomGenerator noise(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // bounded(25) gives 0 to 24, so n runs from -12 to 12. The same n goes to all three
            // channels, which changes brightness rather than hue, and qBound stops a channel from
            // wrapping at 0 or 255.
            const int n = int(noise.bounded(25)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

// Qt's writer chooses the scans of a progressive file here; saveJpegWithScans is the way to
// dictate them.
bool saveJpeg(const QImage& image, const QString& path, int quality, bool progressive) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image);
}

namespace {

// `info` has to stay the first member: refuse() receives a pointer to it and casts that to the
// whole struct.
struct Compression {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf refused{};
    bool finished = false; // in memory, not a register: longjmp leaves it as it was set
};

// libjpeg requires that error_exit does not return. The jump lands at the setjmp in writeJpeg,
// which then yields 1 and skips the rest of the compression.
void refuse(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Compression*>(info)->refused, 1);
}

} // namespace

namespace {

// Writes a JPEG of size `picture` whose rows (RGB, three bytes a pixel) `rowAt` gives, one at a time.
bool writeJpeg(QSize picture, const std::function<const uchar*(int)>& rowAt, const QString& path,
               const std::vector<Scan>& script, int quality, int orientation) {
    std::vector<jpeg_scan_info> scans;
    for (const Scan& scan : script) {
        jpeg_scan_info info{};
        info.comps_in_scan = int(scan.components.size());
        // component_index has four places. A longer list keeps its true count in comps_in_scan, so
        // libjpeg refuses the script instead of this loop writing past the array.
        for (size_t i = 0; i < scan.components.size() && i < 4; ++i)
            info.component_index[i] = scan.components[i];
        info.Ss = scan.ss;
        info.Se = scan.se;
        info.Ah = scan.ah;
        info.Al = scan.al;
        scans.push_back(info);
    }
    // libjpeg reports a refused script by longjmp: nothing with a destructor is made below.
    Compression c;
    jpeg_compress_struct& info = c.info;
    info.err = jpeg_std_error(&c.errors);
    // Set after jpeg_std_error, which fills in the default handler that would end the process.
    c.errors.error_exit = refuse;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    if (setjmp(c.refused) == 0) {
        jpeg_mem_dest(&info, &bytes, &size);
        info.image_width = JDIMENSION(picture.width());
        info.image_height = JDIMENSION(picture.height());
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space and clear any scan script, so they come after the
        // first and before the second.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        if (!scans.empty()) { // else a baseline file
            info.scan_info = scans.data();
            info.num_scans = int(scans.size());
        }
        // libjpeg checks the script here, so a bad one is refused before any row is asked for.
        jpeg_start_compress(&info, TRUE);
        if (orientation != 1) {
            // EXIF: "Exif\0\0", a little-endian TIFF header, one IFD with the orientation tag.
            const unsigned char exif[] = {'E', 'x',  'i',  'f', 0,
                                          0,   'I',  'I',  42,  0,
                                          8,   0,    0,    0,   1,
                                          0,   0x12, 0x01, 3,   0,
                                          1,   0,    0,    0,   (unsigned char)orientation,
                                          0,   0,    0,    0,   0,
                                          0,   0};
            // An extra marker has to come after jpeg_start_compress and before the first row.
            // libjpeg adds the marker code and length itself; the array is the 32 bytes of
            // payload.
            jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
        }
        // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the row
        // asked for.
        while (info.next_scanline < info.image_height) {
            auto* row = const_cast<JSAMPROW>(rowAt(int(info.next_scanline)));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        c.finished = true;
    }
    // Reached after success and after a refusal alike, so libjpeg's working memory is released
    // either way.
    jpeg_destroy_compress(&info);
    bool written = c.finished;
    // The file is opened only after a complete compression, so a refused script leaves an existing
    // file at `path` untouched. A short write counts as failure.
    if (written) {
        QFile file(path);
        written = file.open(QIODevice::WriteOnly) &&
                  file.write(reinterpret_cast<const char*>(bytes), qint64(size)) == qint64(size);
    }
    std::free(bytes);
    return written;
}

} // namespace

bool saveJpegWithScans(const QImage& image, const QString& path, const std::vector<Scan>& script, int quality,
                       int orientation) {
    // RGB888 stores R, G, B bytes in the order JCS_RGB expects. The callback refers to this copy,
    // which outlives the writeJpeg call.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return writeJpeg(
        rgb.size(), [&rgb](int y) { return rgb.constScanLine(y); }, path, script, quality, orientation);
}

bool saveFlatJpeg(QSize size, QColor colour, const QString& path, int orientation) {
    std::vector<uchar> row(size_t(size.width()) * 3);
    for (size_t x = 0; x < row.size(); x += 3) {
        row[x] = uchar(colour.red());
        row[x + 1] = uchar(colour.green());
        row[x + 2] = uchar(colour.blue());
    }
    // Every row is the same buffer, and the empty script selects a baseline file.
    return writeJpeg(
        size, [&row](int) { return row.data(); }, path, {}, 90, orientation);
}

QImage areaAverage(const QImage& image, QSize size) {
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    QImage out(size, QImage::Format_RGB32);
    const double sx = double(source.width()) / size.width();
    const double sy = double(source.height()) / size.height();
    for (int y = 0; y < size.height(); ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (int x = 0; x < size.width(); ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double r = 0, g = 0, b = 0, weight = 0;
            // Shrinking 3 pixels to 2 gives sx = 1.5: target 0 takes source 0 whole and half of
            // source 1, target 1 the other half and source 2. The height and width checks keep a
            // rounded-up end from reading past the picture.
            for (int yy = int(y0); yy < std::ceil(y1) && yy < source.height(); ++yy) {
                const double wy = std::min(y1, yy + 1.0) - std::max(y0, double(yy));
                const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(yy));
                for (int xx = int(x0); xx < std::ceil(x1) && xx < source.width(); ++xx) {
                    const double w = (std::min(x1, xx + 1.0) - std::max(x0, double(xx))) * wy;
                    r += qRed(line[xx]) * w;
                    g += qGreen(line[xx]) * w;
                    b += qBlue(line[xx]) * w;
                    weight += w;
                }
            }
            out.setPixel(x, y, qRgb(int(r / weight + 0.5), int(g / weight + 0.5), int(b / weight + 0.5)));
        }
    }
    return out;
}

double psnr(const QImage& a, const QImage& b) {
    const QImage p = a.convertToFormat(QImage::Format_RGB32), q = b.convertToFormat(QImage::Format_RGB32);
    double squared = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb u = p.pixel(x, y), v = q.pixel(x, y);
            for (int d : {qRed(u) - qRed(v), qGreen(u) - qGreen(v), qBlue(u) - qBlue(v)})
                squared += double(d) * d;
        }
    const double mean = squared / (double(p.width()) * p.height() * 3);
    // Identical pictures would divide by zero, so they score a fixed 99. A difference of 1 in
    // every channel gives a mean of 1, about 48.1 dB.
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

QImage zonePlate(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    // The phase k * r2 grows by about pi * r / longer side per pixel. At the middle of the longer
    // side's edge that is pi / 2, a ring every 4 pixels; in a square's corner it is about 2.8,
    // still above the 2 pixels a grid can show.
    const double k = 3.14159265358979 / (2.0 * std::max(size.width(), size.height()));
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const int v = int(std::lround(127.5 + 127.5 * std::cos(k * r2)));
            line[x] = qRgb(v, v, v);
        }
    }
    return image;
}

// `field` must include the colon, since the number is read from right behind it. The kernel gives
// kB: "VmRSS: 204800 kB" returns 200. A missing file or field returns -1.
double residentMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes Linux set the peak back to the current resident size. If the file cannot be
    // opened the old peak stays, without notice.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace testing
