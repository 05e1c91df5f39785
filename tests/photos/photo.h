#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <vector>

namespace testing {

// A camera-like photo: a smooth gradient with fine lines under fine noise, so that it compresses
// like a real one. `seed` varies the colours and the noise.
QImage cameraLikePhoto(QSize size, quint32 seed = 42);

// Saves `image` as a JPEG of `quality`, baseline or progressive; false when the write fails.
bool saveJpeg(const QImage& image, const QString& path, int quality = 90, bool progressive = false);

// One scan of a progressive JPEG: the components it carries (indices 0 to 2), the band of
// coefficients in zigzag order (Ss to Se; 0 to 0 is the DC) and the successive approximation
// bits (Ah: bits already sent, 0 for a first pass; Al: bits left out).
struct Scan {
    std::vector<int> components;
    int ss = 0, se = 0, ah = 0, al = 0;
};

// Saves `image` as a three-component progressive JPEG whose scans follow `script`; false when
// libjpeg refuses the script or the write fails. `orientation` other than 1 adds an EXIF block.
bool saveJpegWithScans(const QImage& image, const QString& path, const std::vector<Scan>& script, int quality = 90,
                       int orientation = 1);

// Saves a baseline JPEG of `size` in one colour, made a row at a time (no picture of that size is
// ever held): panoramas larger than memory would take.
bool saveFlatJpeg(QSize size, QColor colour, const QString& path, int orientation = 1);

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
