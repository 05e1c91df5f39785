#include "ui/trackbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace bildreigen {

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
}

void TrackBar::setSelStart(int value) {
    m_selStart = value;
    update();
}

void TrackBar::setSelEnd(int value) {
    m_selEnd = value;
    update();
}

void TrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    const int from = qMax(m_selStart, minimum());
    const int to = qMin(m_selEnd, maximum());
    if (from >= to)
        return;
    // The range is a band along the bottom edge, from the handle position of its start to its end.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const auto xOf = [&](int value) {
        return groove.x() + handle.width() / 2 +
               QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
    };
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(xOf(from), height() - 3), QPoint(xOf(to), height() - 2)),
                     palette().color(QPalette::Highlight));
}

void TrackBar::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    // Keep every button's press, so its release comes back here.
    event->accept();
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    event->accept();
    emit mouseReleased(event->button());
}

} // namespace bildreigen
