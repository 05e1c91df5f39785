#include "ui/picturebox.h"

#include "core/errors.h"
#include "core/pictureloader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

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
    refreshRendering();
}

void PictureBox::setProportional(bool on) {
    if (m_mode.proportional == on)
        return;
    m_mode.proportional = on;
    refreshRendering();
}

void PictureBox::setLoader(PictureLoader* loader) {
    if (m_loader)
        disconnect(m_loader, nullptr, this, nullptr);
    m_loader = loader;
    connect(m_loader, &PictureLoader::decoded, this, &PictureBox::decoded);
    connect(m_loader, &PictureLoader::idle, this, &PictureBox::settle);
}

void PictureBox::showFile(const QString& path) {
    m_awaited.clear();
    if (std::optional<PictureLoader::Ready> ready = m_loader->held(path, deviceBox())) {
        setPicture(std::move(ready->picture), std::move(ready->rendering));
        return;
    }
    m_awaited = path;
    m_loader->request(path, deviceBox(), PictureLoader::Priority::Current);
}

void PictureBox::decoded(const QString& path) {
    const bool awaited = path == m_awaited;
    if (!awaited && path != m_picture.sourcePath())
        return;
    try {
        std::optional<PictureLoader::Ready> ready = m_loader->held(path, deviceBox());
        if (!ready) {
            // The box grew (or the file changed) while it was decoded: ask again for what it needs now.
            if (awaited)
                m_loader->request(path, deviceBox(), PictureLoader::Priority::Current);
            return;
        }
        m_awaited.clear();
        // Sharper pixels of the picture shown replace it only when they are sharper.
        if (awaited || !m_picture.covers(deviceBox()) || ready->picture.isSettledFor(deviceBox()))
            setPicture(std::move(ready->picture), std::move(ready->rendering));
    } catch (const Error& error) {
        if (awaited) {
            m_awaited.clear();
            emit loadFailed(error.message());
        }
    }
}

void PictureBox::settle() {
    if (!m_loader || !m_awaited.isEmpty() || m_picture.isEmpty() || m_picture.isSettledFor(deviceBox()) || !isVisible())
        return;
    m_loader->request(m_picture.sourcePath(), deviceBox(), PictureLoader::Priority::Current, true);
}

void PictureBox::loadPicture(const QString& fileName, QSize decodeBox) {
    setPicture(Picture::fromFile(fileName, decodeBox));
}

void PictureBox::setPicture(Picture picture, QImage rendering) {
    m_picture.assign(std::move(picture));
    m_rendering = std::move(rendering);
    refreshRendering();
    emit pictureChanged();
}

void PictureBox::clearPicture() {
    m_awaited.clear();
    m_picture.clear();
    m_rendering = QImage();
    update();
}

QRect PictureBox::drawnRect() const {
    const QSize drawn = drawnSize(m_picture.size(), size(), m_mode);
    if (drawn.isEmpty())
        return {};
    return {QPoint(0, 0), drawn};
}

QSize PictureBox::deviceBox() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
}

QSize PictureBox::deviceTarget() const {
    const qreal ratio = devicePixelRatioF();
    const QSize drawn = drawnRect().size();
    return QSize(int(std::lround(drawn.width() * ratio)), int(std::lround(drawn.height() * ratio)));
}

void PictureBox::refreshRendering() {
    update();
    const QSize target = deviceTarget();
    if (m_picture.isEmpty() || target.isEmpty() || m_rendering.size() == target)
        return;
    if (m_loader && m_mode.stretch && !m_picture.covers(deviceBox()) && !m_picture.sourcePath().isEmpty()) {
        // Until sharper pixels arrive, painting draws the ones held, scaled.
        m_loader->request(m_picture.sourcePath(), deviceBox(), PictureLoader::Priority::Current);
        if (!m_rendering.isNull())
            return;
    }
    m_rendering = m_picture.rendering(target);
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshRendering();
}

void PictureBox::paintEvent(QPaintEvent*) {
    const QRect target = drawnRect();
    if (target.isEmpty() || m_rendering.isNull())
        return;
    QPainter painter(this);
    if (m_rendering.size() == deviceTarget()) {
        QImage exact = m_rendering;
        exact.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(target.topLeft(), exact);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(target), m_rendering);
    }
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
