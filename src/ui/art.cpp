/*
 * Draws and measures through a shared SVG renderer, both behind one validity check.
 */
#include "ui/art.h"

#include <QSvgRenderer>

namespace bildreigen {

Art::Art(const QString& fileName) : m_renderer(std::make_shared<QSvgRenderer>(fileName)) {
}

bool Art::isValid() const {
    // A default-constructed Art holds no renderer, hence the null test first.
    return m_renderer && m_renderer->isValid();
}

QSize Art::defaultSize() const {
    return isValid() ? m_renderer->defaultSize() : QSize();
}

void Art::render(QPainter* painter, const QRectF& bounds) const {
    if (isValid())
        m_renderer->render(painter, bounds);
}

} // namespace bildreigen
