#include "ui/picturebox.h"

#include "core/errors.h"
#include "core/pictureloader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>
#include <utility>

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
}

void PictureBox::showFile(const QString& path) {
    // Held or not, the picture comes through the loader: a held one once a loader thread has seen
    // that its file is unchanged (no file is looked at on this thread).
    m_awaited = path;
    m_quietFailure = false;
    ask(path, PictureLoader::Priority::Current);
}

void PictureBox::previewFile(const QString& path) {
    showFile(path);
    m_quietFailure = true;
}

void PictureBox::showAgain() {
    if (m_loader && m_awaited.isEmpty() && !m_picture.sourcePath().isEmpty())
        previewFile(m_picture.sourcePath());
}

void PictureBox::failAwaited(const QString& message) {
    m_awaited.clear();
    if (!std::exchange(m_quietFailure, false))
        emit loadFailed(message);
}

void PictureBox::ask(const QString& path, PictureLoader::Priority priority, bool settled) {
    const QSize box = deviceBox();
    if (path == m_askedPath && box != m_askedBox)
        m_loader->withdraw(m_askedPath, m_askedBox); // a size this box has left behind
    m_askedPath = path;
    m_askedBox = box;
    m_loader->request(path, box, priority, settled);
}

void PictureBox::decoded(const QString& path, QSize box) {
    const bool awaited = path == m_awaited;
    if (box != deviceBox()) {
        // Made for another view, or for a size this box no longer has (a hidden box hears of its
        // new size only here).
        if (awaited)
            askAgainForAwaited();
        return;
    }
    if (!awaited && path != m_picture.sourcePath())
        return;
    try {
        std::optional<PictureLoader::Ready> ready = m_loader->held(path, box);
        if (!ready) {
            // Dropped from the cache meanwhile: ask again.
            if (awaited)
                ask(path, PictureLoader::Priority::Current);
            return;
        }
        // The file changed since the shown picture was read from it: the new one replaces it.
        if (awaited || !isSettled() || ready->picture.sourceStamp() != m_picture.sourceStamp())
            takeReady(*ready);
    } catch (const Error& error) {
        if (awaited)
            failAwaited(error.message());
    }
}

void PictureBox::askAgainForAwaited() {
    if (!m_loader || m_awaited.isEmpty() || (m_askedPath == m_awaited && m_askedBox == deviceBox()))
        return;
    const QString awaited = m_awaited;
    const bool quiet = m_quietFailure;
    try {
        showFile(awaited);
        m_quietFailure = quiet;
    } catch (const Error& error) {
        failAwaited(error.message());
    }
}

void PictureBox::takeReady(const PictureLoader::Ready& ready) {
    m_awaited.clear();
    setPicture(ready.picture, ready.rendering, ready.settled);
}

void PictureBox::askToSettle() {
    if (!m_loader || !m_awaited.isEmpty() || m_picture.isEmpty() || m_picture.sourcePath().isEmpty() || isSettled() ||
        !fitted() || !isVisible())
        return;
    ask(m_picture.sourcePath(), PictureLoader::Priority::Settle, true);
}

bool PictureBox::isSettled() const {
    return m_settled && m_rendering.size() == deviceTarget();
}

void PictureBox::setPicture(Picture picture, QImage rendering, bool settled) {
    m_picture.assign(std::move(picture));
    m_rendering = std::move(rendering);
    m_settled = settled && !m_rendering.isNull();
    refreshRendering();
    emit pictureChanged();
    askToSettle();
}

void PictureBox::clearPicture() {
    m_awaited.clear();
    m_picture.clear();
    m_rendering = QImage();
    m_settled = false;
    update();
}

QRect PictureBox::drawnRect() const {
    const QSize device = deviceTarget();
    if (device.isEmpty())
        return {};
    const qreal ratio = devicePixelRatioF();
    return {QPoint(0, 0), QSize(int(std::lround(device.width() / ratio)), int(std::lround(device.height() / ratio)))};
}

QSize PictureBox::deviceBox() const {
    return deviceSize(size(), devicePixelRatioF());
}

QSize PictureBox::deviceSize(QSize size, qreal ratio) {
    return QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
}

QSize PictureBox::deviceTarget() const {
    // The loader renders fittedSize(picture, device box): the same computation, so that the
    // rendering it makes is the one drawn, pixel for pixel.
    if (fitted())
        return fittedSize(m_picture.size(), deviceBox());
    const qreal ratio = devicePixelRatioF();
    const QSize drawn = drawnSize(m_picture.size(), size(), m_mode);
    return QSize(int(std::lround(drawn.width() * ratio)), int(std::lround(drawn.height() * ratio)));
}

void PictureBox::refreshRendering() {
    update();
    const QSize target = deviceTarget();
    if (m_picture.isEmpty() || target.isEmpty() || m_rendering.size() == target)
        return;
    if (m_loader && fitted() && !m_picture.sourcePath().isEmpty()) {
        const QString path = m_picture.sourcePath();
        try {
            if (std::optional<PictureLoader::Ready> ready = m_loader->held(path, deviceBox())) {
                m_rendering = ready->rendering;
                m_settled = ready->settled;
                askToSettle();
                return;
            }
        } catch (const Error&) {
            // The file went bad since it was shown: what is held stays on screen.
        }
        // Until the rendering for this size arrives, painting draws the pixels held, scaled.
        m_settled = false;
        if (m_rendering.isNull())
            m_rendering = m_picture.image();
        if (m_awaited.isEmpty())
            ask(path, PictureLoader::Priority::Current);
        return;
    }
    m_rendering = m_picture.rendering(target);
    m_settled = false;
}

void PictureBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    askToSettle();
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    askAgainForAwaited();
    refreshRendering();
}

void PictureBox::paintEvent(QPaintEvent*) {
    const QRect target = drawnRect();
    if (target.isEmpty() || m_rendering.isNull())
        return;
    QPainter painter(this);
    if (m_rendering.size() == deviceTarget()) {
        // One device pixel for each of the rendering: drawn as it is held, where an image with its
        // device pixel ratio set would be drawn (setting it here would copy the picture).
        const QSizeF logical = QSizeF(m_rendering.size()) / devicePixelRatioF();
        painter.drawImage(QRectF(QPointF(target.topLeft()), logical), m_rendering, QRectF(m_rendering.rect()));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(deviceTarget()) / devicePixelRatioF()), m_rendering);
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
