#pragma once

#include <QColor>
#include <QSize>
#include <QString>

namespace testing {

// Writes a JPEG of `size` filled with `colour` (quality 90) to `path`.
void writeJpeg(const QString& path, QSize size, QColor colour = QColor(40, 120, 200));
// Writes a picture with detail (gradients and a grid), so scaling faults show in the pixels.
void writeDetailedJpeg(const QString& path, QSize size, int quality = 90);
void writeBytes(const QString& path, const QByteArray& bytes);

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
