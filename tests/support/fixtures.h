#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace testing {

// Writes a JPEG of `size` filled with `colour` (quality 90) to `path`.
void writeJpeg(const QString& path, QSize size, QColor colour = QColor(40, 120, 200));
// Writes a picture with detail (gradients and a grid), so scaling faults show in the pixels.
void writeDetailedJpeg(const QString& path, QSize size, int quality = 90);
void writeBytes(const QString& path, const QByteArray& bytes);
// A camera-like photo: a smooth gradient under fine noise, saved as a JPEG of `quality`.
void writePhotoJpeg(const QString& path, QSize size, int quality = 90, bool progressive = false);
// `jpeg` with an EXIF block that gives it `orientation` (1 to 8) inserted after its start marker,
// stored as the TIFF `type` says: 3 a short, as the standard has it; 4 a long or 9 a signed long,
// as some cameras write it.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation, int type = 3);
// A small JPEG (baseline or progressive) whose frame header claims `size`; the data behind it is
// the small picture's, so only a decoder that trusts the header would spend memory on it.
QByteArray jpegClaimingSize(QSize size, bool progressive);
// A progressive JPEG whose first scan is repeated until the file has `scans` scans: each one is
// cheap to store and costs the decoder a pass over the whole picture.
QByteArray jpegWithScans(int scans);
// A JPEG that stops right after its headers: no picture data at all.
QByteArray jpegHeaderOnly();

// A new folder `name` under `root` holding `names`; `write(path, i)` writes the i-th file (by
// default a JPEG of 8 x 8 pixels). Fails the test run when the folder cannot be made.
using FileWriter = std::function<void(const QString& path, int i)>;
QString makeFolder(const QString& root, const QString& name, const QStringList& names = {},
                   const FileWriter& write = {});

// Restores the process's current directory when it goes out of scope.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    QString m_saved;
};

} // namespace testing
