#pragma once

#include <QBrush>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <vector>

class QPainter;

namespace bildreigen {

// The program's own art (its icon and button pictures, resources/art/*.svg) read and drawn
// without an SVG library: that library and the document trees it keeps would stay in memory for
// the whole session just to draw a few shapes once. Only the part of SVG the art uses is read:
// <svg> with width, height and viewBox; <g>; <rect> (rx, ry), <circle>, <ellipse>, <line>,
// <polygon>, <polyline>; <path> with the commands M L H V C S Q T Z (and their relative forms);
// fill, stroke, stroke-width, stroke-linecap, stroke-linejoin, opacity, fill-opacity,
// stroke-opacity, fill-rule and transform (matrix, translate, scale, rotate), inherited from <g>;
// comments. A file with anything else is invalid as a whole, so that art drawn with more of SVG
// is noticed rather than drawn wrong.
class Art {
public:
    Art() = default;
    explicit Art(const QString& fileName);

    bool isValid() const { return m_valid; }
    // The size the file declares (its width and height).
    QSize defaultSize() const { return m_size; }
    // Draws the art scaled into `bounds` (its view box mapped onto them), as the painter is set up
    // (antialiasing is the caller's choice).
    void render(QPainter* painter, const QRectF& bounds) const;

private:
    struct Shape {
        QPainterPath path;
        QTransform transform;
        QBrush fill;
        QPen stroke;
    };

    bool parse(const QByteArray& text);

    bool m_valid = false;
    QSize m_size;
    QRectF m_viewBox;
    std::vector<Shape> m_shapes;
};

} // namespace bildreigen
