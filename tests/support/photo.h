#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace testing {

// A camera-like photo: a smooth gradient with fine lines under fine noise, so that it compresses
// like a real one. `seed` varies the colours and the noise.
QImage cameraLikePhoto(QSize size, quint32 seed = 42);

// Saves `image` as a JPEG of `quality`, baseline or progressive; false when the write fails.
bool saveJpeg(const QImage& image, const QString& path, int quality = 90, bool progressive = false);

} // namespace testing
