#include "picturebox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace bildreigen {

namespace {
constexpr int kWheelNotch = 120; // angle delta of one wheel notch
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
}

void PictureBox::setStretch(bool on) {
    if (m_mode.stretch == on)
        return;
    m_mode.stretch = on;
    update();
}

void PictureBox::setProportional(bool on) {
    if (m_mode.proportional == on)
        return;
    m_mode.proportional = on;
    update();
}

void PictureBox::loadPicture(const QString& fileName, QSize decodeBox) {
    m_picture.load(fileName, decodeBox);
    pictureChanged();
}

void PictureBox::setPicture(Picture picture) {
    m_picture.assign(std::move(picture));
    pictureChanged();
}

void PictureBox::clearPicture() {
    m_picture.clear();
    pictureChanged();
}

void PictureBox::pictureChanged() {
    m_rendering = QImage();
    update();
}

QRect PictureBox::drawnRect() const {
    const QSize drawn = drawnSize(m_picture.size(), size(), m_mode);
    if (drawn.isEmpty())
        return {};
    return {QPoint(0, 0), drawn};
}

const QImage& PictureBox::rendering(QSize size) {
    if (m_rendering.size() != size || m_renderedGeneration != m_picture.generation()) {
        // A box grown past what was decoded gets the pixels it needs from the file again.
        if (m_mode.stretch && !m_picture.covers(this->size()))
            m_picture.decodeAgainFor(this->size());
        m_rendering = m_picture.rendering(size); // a rendering prepared in the background is reused
        m_renderedGeneration = m_picture.generation();
    }
    return m_rendering;
}

void PictureBox::paintEvent(QPaintEvent*) {
    const QRect target = drawnRect();
    if (target.isEmpty())
        return;
    // The rendering already has the target's size: painting copies pixels and never scales.
    QPainter painter(this);
    painter.drawImage(target.topLeft(), rendering(target.size()));
}

void PictureBox::wheelEvent(QWheelEvent* event) {
    // Smooth-scrolling devices deliver fractions of a notch; act once per whole notch.
    m_wheelRemainder += event->angleDelta().y();
    while (m_wheelRemainder >= kWheelNotch) {
        m_wheelRemainder -= kWheelNotch;
        emit wheelUp();
    }
    while (m_wheelRemainder <= -kWheelNotch) {
        m_wheelRemainder += kWheelNotch;
        emit wheelDown();
    }
    event->ignore();
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(event->button());
    event->accept();
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    event->accept();
}

} // namespace bildreigen
