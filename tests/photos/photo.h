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

// `image` resampled to `size` by exact area averaging: each target pixel is the mean of the source
// area it covers, partial pixels weighted by their share.
QImage areaAverage(const QImage& image, QSize size);
// Peak signal-to-noise ratio of `a` against `b` (same size), in dB, over R, G and B.
double psnr(const QImage& a, const QImage& b);

} // namespace testing
