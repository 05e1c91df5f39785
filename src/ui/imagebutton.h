#pragma once

#include "ui/art.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

class QIcon;

namespace bildreigen {

// A picture that acts as a button: it takes the size of its picture, shows the hand cursor, stays
// out of the tab order and emits clicked() when the left button is pressed and released on it.
class ImageButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap pixmap READ pixmap WRITE setPixmap)

public:
    explicit ImageButton(QWidget* parent = nullptr);

    ~ImageButton() override;

    QPixmap pixmap() const { return m_pixmap; }
    void setPixmap(const QPixmap& pixmap);
    // Draws the button from the SVG file `art` at the screen's pixel density instead of the pixmap
    // (which, when set, still gives the button its size; else the art's own size does).
    void setArt(const QString& art);
    // Tooltip and accessible name in one: what the button does.
    void setHint(const QString& hint);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A button given a focus policy is pressed with Space or Enter, and shows its focus.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap m_pixmap;
    Art m_art;
    QImage m_rendered;
    bool m_pressed = false;
};

// `art` drawn into `size` at `ratio` device pixels per pixel, on a two-tone halo: a
// dark outline hugging the shape and a light one around it, so that it stands out on light and dark
// windows alike.
QImage renderArt(const Art& art, QSize size, qreal ratio);

// The program's icon from its SVG source, at every size a desktop asks for.
QIcon applicationIcon();

} // namespace bildreigen
