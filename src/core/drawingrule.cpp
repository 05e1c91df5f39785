/*
 * Works out in whole pixels how large a picture appears in its box.
 */
#include "core/drawingrule.h"

#include <cstdint>

namespace bildreigen {

QSize fittedSize(QSize picture, QSize box) {
    // 64 bits, since the products below can exceed an int.
    const std::int64_t pw = picture.width();
    const std::int64_t ph = picture.height();
    if (pw <= 0 || ph <= 0)
        return {0, 0};
    const std::int64_t bw = box.width();
    const std::int64_t bh = box.height();
    std::int64_t w = bw;
    std::int64_t h = ph * bw / pw;
    // Too tall at full width, so the height decides: 400x300 in 200x100 gives h = 150, then 100
    // and w = 400 * 100 / 300 = 133.
    if (h > bh) {
        h = bh;
        w = pw * bh / ph;
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

QSize drawnSize(QSize picture, QSize box, DrawMode mode) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return {0, 0};
    if (!mode.stretch)
        return picture;
    if (!mode.proportional)
        return box;
    return fittedSize(picture, box);
}

} // namespace bildreigen
