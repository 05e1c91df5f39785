/*
 * Draws synthetic pictures and compresses them in memory with libjpeg. variants() walks a table of
 * shapes, samplings and profiles and passes each entry to makeJpeg(), which fills one reused row
 * buffer from sample() and feeds it to the encoder. One RGB profile per call, given or built with
 * Little CMS, is the source of the truncated and relabelled ones. A libjpeg error while encoding
 * yields an empty string, so such a variant keeps its name but has no bytes.
 */
#include "core/jpegvariants.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

namespace bildreigen::jpeg {

namespace {

// `info` points to `errors` and back to the whole struct, so it must stay in place while in use.
// `done` turns true only after the last encoding step.
struct Encoder {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    bool done = false;
};

[[noreturn]] void fail(j_common_ptr info) {
    std::longjmp(static_cast<Encoder*>(info->client_data)->failed, 1);
}

// Colours that change across the picture, with detail in every channel.
unsigned char sample(int x, int y, int channel) {
    // Each channel has its own slopes, and the xor term adds texture in steps of 4. At x = 100, y
    // = 0, channel 0: 300 + 4 * 4 = 316, which the mask wraps to 60.
    return static_cast<unsigned char>((x * (3 + channel) + y * (5 - channel) + ((x ^ y) & 15) * 4) & 0xff);
}

std::string exifOrientation(int orientation) {
    // "Exif\0\0", a little-endian TIFF header, one IFD with the orientation tag.
    const char exif[] = {
        'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, char(orientation),
        0,   0,   0,   0,   0, 0, 0};
    // The length is passed because the bytes contain zeros: from the pointer alone the string
    // would end after "Exif".
    return std::string(exif, sizeof exif);
}

// A profile whose colour space field names another space than its contents.
std::string withSpace(std::string profile, const char* space) {
    // An ICC header keeps its colour space signature in bytes 16 to 19. Swapping four bytes for
    // four leaves every later offset valid; a shorter string, such as the empty one of a failed
    // adobeRgb(), comes back unchanged.
    if (profile.size() >= 20)
        profile.replace(16, 4, space, 4);
    return profile;
}

// Adobe RGB (1998) as a matrix profile: D65, its primaries, a gamma of 563/256.
std::string adobeRgb() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // All three channels share one curve, so it is freed once below.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    std::string bytes;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size; the second fills the string. A
    // failure at either leaves `bytes` empty.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    if (gamma)
        cmsFreeToneCurve(gamma);
    return bytes;
}

} // namespace

std::string makeJpeg(int width, int height, int components, int lumaH, int lumaV, const std::string& iccProfile,
                     int orientation, bool progressive, int restartRows) {
    Encoder e;
    jpeg_compress_struct& info = e.info;
    info.err = jpeg_std_error(&e.errors);
    e.errors.error_exit = fail;
    // jpeg_create_compress() clears the struct except for `err` and `client_data`, so both are set
    // before it.
    info.client_data = &e;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> row(size_t(width) * size_t(components));
    jpeg_create_compress(&info);
    // libjpeg reports errors by longjmp: nothing with a destructor is made below.
    if (setjmp(e.failed) == 0) {
        jpeg_mem_dest(&info, &bytes, &size);
        info.image_width = JDIMENSION(width);
        info.image_height = JDIMENSION(height);
        info.input_components = components;
        info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 85, TRUE);
        // jpeg_set_defaults() resets sampling, restart and scan settings, so these follow it.
        // Chroma stays at 1 x 1: luma 2 x 2 gives 4:2:0, 4 x 1 gives 4:1:1.
        if (components == 3) {
            info.comp_info[0].h_samp_factor = lumaH;
            info.comp_info[0].v_samp_factor = lumaV;
        }
        info.restart_in_rows = restartRows;
        if (progressive)
            jpeg_simple_progression(&info);
        // Extra markers are accepted only between this call and the first scanline.
        jpeg_start_compress(&info, TRUE);
        if (orientation != 1) {
            const std::string exif = exifOrientation(orientation);
            jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                              unsigned(exif.size()));
        }
        if (!iccProfile.empty())
            jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(iccProfile.data()),
                                   unsigned(iccProfile.size()));
        while (info.next_scanline < info.image_height) {
            const int y = int(info.next_scanline);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < components; ++c)
                    row[size_t(x) * size_t(components) + size_t(c)] = sample(x, y, c);
            JSAMPROW rows[] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        e.done = true;
    }
    jpeg_destroy_compress(&info);
    std::string out;
    if (e.done)
        out = std::string(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return out;
}

std::vector<Variant> variants(const std::string& iccProfile) {
    const std::string rgb = iccProfile.empty() ? adobeRgb() : iccProfile;
    // An empty `rgb` gives an empty half, and makeJpeg() then embeds no profile.
    const std::string broken = rgb.substr(0, rgb.size() / 2);
    struct Kind {
        const char* name;
        int width, height, components, h, v;
        std::string icc;
        bool progressive;
        int restartRows;
    };
    const Kind kinds[] = {
        {"4:2:0, profile", 160, 120, 3, 2, 2, rgb, false, 0},
        {"4:2:0, progressive, profile", 160, 120, 3, 2, 2, rgb, true, 0},
        {"4:4:4, restart markers, profile", 97, 61, 3, 1, 1, rgb, false, 1},
        {"4:2:2, progressive", 64, 48, 3, 2, 1, {}, true, 2},
        {"4:4:0", 48, 64, 3, 1, 2, {}, false, 0},
        {"4:1:1, grey profile on colour", 64, 32, 3, 4, 1, withSpace(rgb, "GRAY"), false, 0},
        {"grey, broken profile", 33, 17, 1, 1, 1, broken, false, 0},
        {"grey, progressive", 40, 30, 1, 1, 1, {}, true, 0},
        {"CMYK, CMYK profile", 50, 40, 4, 1, 1, withSpace(rgb, "CMYK"), false, 0},
        {"CMYK, progressive", 50, 40, 4, 1, 1, {}, true, 1},
    };
    std::vector<Variant> out;
    int orientation = 1;
    for (const Kind& kind : kinds) {
        out.push_back({std::string(kind.name) + ", orientation " + std::to_string(orientation),
                       makeJpeg(kind.width, kind.height, kind.components, kind.h, kind.v, kind.icc, orientation,
                                kind.progressive, kind.restartRows)});
        // Runs 1 to 8 and starts over, so the ninth entry has orientation 1 again. Covering all
        // eight takes at least eight table rows, and moving a row changes its orientation and its
        // name.
        orientation = orientation % 8 + 1;
    }
    return out;
}

} // namespace bildreigen::jpeg
