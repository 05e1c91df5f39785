#include "ui/imagebutton.h"

#include <QMouseEvent>
#include <QPainter>

namespace bildreigen {

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ImageButton::setPixmap(const QPixmap& pixmap) {
    m_pixmap = pixmap;
    resize(m_pixmap.deviceIndependentSize().toSize());
    update();
}

void ImageButton::setHint(const QString& hint) {
    setToolTip(hint);
    setAccessibleName(hint);
}

QSize ImageButton::sizeHint() const {
    return m_pixmap.deviceIndependentSize().toSize();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

} // namespace bildreigen
