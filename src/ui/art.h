#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>

class QPainter;
class QSvgRenderer;

namespace bildreigen {

// One of the program's drawings (its icon and button pictures, resources/art/*.svg), read once by
// Qt's SVG renderer and drawn at any size. Copies share the renderer.
class Art {
public:
    Art() = default;
    explicit Art(const QString& fileName);

    bool isValid() const;
    // The size the file declares (its width and height).
    QSize defaultSize() const;
    // Draws the art scaled into `bounds` (its view box mapped onto them), as the painter is set up
    // (antialiasing is the caller's choice).
    void render(QPainter* painter, const QRectF& bounds) const;

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace bildreigen
