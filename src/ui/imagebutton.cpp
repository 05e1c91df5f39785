/*
 * Draws a clickable picture from a pixmap or from SVG art, and builds the program's icon from such
 * art too. With valid art set, painting goes through renderArt(), which lays the shape over two
 * grown copies of itself, and the button keeps the result for later paints. The icon's engine
 * draws the plain art without that halo. Mouse and key handlers both end in clicked(), the mouse
 * path by way of a pressed flag that lives from press to release.
 */
#include "ui/imagebutton.h"

#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <cmath>
#include <vector>

namespace bildreigen {

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

ImageButton::~ImageButton() = default;

// Emptying the kept rendering makes the next paint draw the new art, even where size and pixel
// ratio are unchanged.
void ImageButton::setArt(const QString& art) {
    m_art = Art(art);
    m_rendered = QImage();
    update();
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
    if (m_pixmap.isNull() && m_art.isValid())
        return m_art.defaultSize();
    return m_pixmap.deviceIndependentSize().toSize();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_art.isValid()) {
        painter.drawPixmap(0, 0, m_pixmap);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (m_rendered.isNull() || m_rendered.devicePixelRatio() != ratio || m_rendered.deviceIndependentSize() != size())
        m_rendered = renderArt(m_art, size(), ratio);
    painter.drawImage(QPoint(0, 0), m_rendered);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// Return is the main key and Enter the one on the keypad. Other keys go to QWidget, which passes
// them on to the parent.
void ImageButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit clicked();
        event->accept();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

namespace {

// `mask`'s alpha grown by `radius` device pixels (a disc), in `colour`.
QImage grown(const QImage& mask, int radius, QColor colour) {
    const int w = mask.width(), h = mask.height();
    // How far the disc reaches to each side on each of its rows.
    std::vector<int> reach(size_t(2 * radius + 1));
    // For radius 2 the rows -2 to 2 reach 0, 1, 2, 1 and 0 pixels to each side.
    for (int dy = -radius; dy <= radius; ++dy) {
        int dx = 0;
        while ((dx + 1) * (dx + 1) + dy * dy <= radius * radius)
            ++dx;
        reach[size_t(dy + radius)] = dx;
    }
    // The mask's alpha, a byte a pixel.
    std::vector<uchar> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // The mask must have 32 bits a pixel with alpha in the top byte, as the images from
        // renderArt() do.
        const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = uchar(qAlpha(line[x]));
    }
    // The new image starts uninitialised; the loops below write each of its pixels.
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int a = 0;
            // Takes the highest alpha under the disc, so soft edges stay soft. At 255 nothing
            // higher can follow, and the search ends early.
            for (int dy = -radius; dy <= radius && a < 255; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= h)
                    continue;
                const int k = reach[size_t(dy + radius)];
                const uchar* row = alpha.data() + size_t(sy) * size_t(w);
                for (int sx = qMax(0, x - k), end = qMin(w - 1, x + k); sx <= end; ++sx)
                    a = qMax(a, int(row[sx]));
            }
            // The format stores colours already multiplied by their alpha, so the plain colour is
            // converted here.
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a * colour.alpha() / 255));
        }
    }
    return out;
}

// The program's icon drawn from its SVG art whenever a size of it is asked for, and kept nowhere:
// the window system copies what it gets (X keeps the sizes in a window property), so holding
// every size for the whole session (400 KB) would buy nothing.
class ArtIconEngine final : public QIconEngine {
public:
    explicit ArtIconEngine(Art art) : m_art(std::move(art)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        m_art.render(painter, rect);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        // The painter must let go of the image before it is moved away.
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 96, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new ArtIconEngine(m_art); }
    QString key() const override { return QStringLiteral("bildreigen-art"); }

private:
    Art m_art; // a few outlines
};

} // namespace

QIcon applicationIcon() {
    // QIcon takes ownership of the engine.
    return QIcon(new ArtIconEngine(Art(QStringLiteral(":/art/bildreigen.svg"))));
}

QImage renderArt(const Art& art, QSize size, qreal ratio) {
    const QSize pixels(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
    // Widths are in device pixels: a ratio of 1.5 gives an outline of 2 and a halo of 4.
    const int outline = qMax(1, int(std::lround(ratio)));
    const int halo = 2 * outline;
    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by the halo's width, so that the grown shape still fits inside the image.
        art.render(&painter, QRectF(halo, halo, pixels.width() - 2 * halo, pixels.height() - 2 * halo));
    }
    // Widest layer first: the dark outline and then the shape cover its middle, leaving a light
    // rim.
    QImage out = grown(shape, halo, QColor(250, 250, 250));
    {
        QPainter painter(&out);
        painter.drawImage(0, 0, grown(shape, outline, QColor(25, 25, 25)));
        painter.drawImage(0, 0, shape);
    }
    // Set last, because a painter on an image with a ratio would scale the device pixel
    // coordinates used above.
    out.setDevicePixelRatio(ratio);
    return out;
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    // The release arrives here even when the pointer has left the button, hence the position
    // check.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

} // namespace bildreigen
