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

// Rings of rising frequency (grey): every detail a resampler can alias or blur.
QImage zonePlate(QSize size);

// This process's resident memory in MiB: the peak so far (`field` "VmHWM:") or now ("VmRSS:").
double residentMiB(const char* field);
// Forgets the peak resident memory, so the next reading of "VmHWM:" shows the peak from now on.
void resetPeakResident();

} // namespace testing
