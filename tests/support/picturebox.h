#pragma once

#include "core/pictureloader.h"
#include "ui/picturebox.h"

#include <QSize>

namespace testing {

// A display box as the windows set it up: `size` logical pixels, the picture fitted into it
// (stretched, in proportion), its pixels from a loader of its own.
struct FittedBox {
    bildreigen::PictureLoader loader;
    bildreigen::PictureBox box;

    explicit FittedBox(QSize size, QWidget* parent = nullptr) : box(parent) {
        box.setLoader(&loader);
        box.resize(size);
        box.setProportional(true);
        box.setStretch(true);
    }
};

} // namespace testing
