// The drawing rule over any picture and box sizes up to 2^20: the drawn rectangle never leaves
// the box, keeps a side of the box unless the picture is empty, and the decode scale always
// covers it.
#include "core/drawingrule.h"
#include "core/picture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16)
        return 0;
    uint32_t v[4];
    std::memcpy(v, data, sizeof v);
    const QSize picture(int(v[0] & 0xfffff), int(v[1] & 0xfffff));
    const QSize box(int(v[2] & 0xfffff), int(v[3] & 0xfffff));
    const QSize drawn = bildreigen::fittedSize(picture, box);
    if (picture.width() == 0 || picture.height() == 0) {
        if (drawn != QSize(0, 0))
            std::abort();
        return 0;
    }
    if (drawn.width() < 0 || drawn.height() < 0 || drawn.width() > box.width() || drawn.height() > box.height())
        std::abort();
    if (drawn.width() != box.width() && drawn.height() != box.height())
        std::abort();
    const int denominator = bildreigen::jpegScaleDenominator(picture, box);
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        std::abort();
    // Scaled down, the decode still covers what is drawn (or all of a picture drawn enlarged).
    const QSize needed = drawn.boundedTo(picture);
    if (picture.width() / denominator < needed.width() || picture.height() / denominator < needed.height())
        std::abort();
    return 0;
}
