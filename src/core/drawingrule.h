#pragma once

#include <QSize>

namespace bildreigen {

// How a picture box maps its picture onto its area.
struct DrawMode {
    bool stretch = false;
    bool proportional = false;
};

// Size of the rectangle, anchored at the box's top-left corner, that a picture of `picture` pixels
// covers in a box of `box` pixels. With stretch and proportional on, the width is tried first and
// both divisions truncate; an empty picture covers nothing.
QSize drawnSize(QSize picture, QSize box, DrawMode mode);

// The stretch-and-proportional case of drawnSize().
QSize fittedSize(QSize picture, QSize box);

} // namespace bildreigen
