#pragma once

#include <string>
#include <vector>

// Small JPEGs of every kind a photo can be, made in memory with libjpeg's encoder: each chroma
// subsampling, grey and Adobe CMYK, baseline and progressive, restart markers, all eight EXIF
// orientations, and colour profiles that are converted (RGB profiles) or passed over (a grey or
// CMYK profile, a broken one). The decoder helper decodes them all before it shuts itself in, so
// that everything a real photo makes the libraries set up on first use is set up already.
namespace bildreigen::jpeg {

struct Variant {
    std::string name;
    std::string bytes;
};

// The variants, each about 1 to 40 KB. `iccProfile`, when given, is embedded in every colour
// variant in place of the built-in Adobe RGB profile (the tests pass real profiles).
std::vector<Variant> variants(const std::string& iccProfile = {});

// One JPEG as a variant is made: `components` 1 (grey), 3 (YCbCr with the given sampling of the
// luma, e.g. 2 x 2 for 4:2:0) or 4 (Adobe CMYK); an ICC profile when not empty; the EXIF
// orientation; progressive or not; a restart marker every `restartRows` MCU rows (0: none).
std::string makeJpeg(int width, int height, int components, int lumaH, int lumaV, const std::string& iccProfile,
                     int orientation, bool progressive, int restartRows);

} // namespace bildreigen::jpeg
