#pragma once

#include "drawingrule.h"
#include "picture.h"

#include <QImage>
#include <QWidget>

namespace bildreigen {

// Shows a Picture in its top-left corner by the drawing rule; the rest of the box shows the window's
// background. The scaled rendering is kept until the box's size, its modes or the picture change.
// Reports whole wheel notches, mouse presses and double clicks to its window.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    bool stretch() const { return m_mode.stretch; }
    void setStretch(bool on);
    bool proportional() const { return m_mode.proportional; }
    void setProportional(bool on);

    const Picture& picture() const { return m_picture; }
    // Loads `fileName` decoded for a box of at most `decodeBox`; on failure throws and keeps the
    // current picture.
    void loadPicture(const QString& fileName, QSize decodeBox);
    // Shows a picture decoded elsewhere, as a load would.
    void setPicture(Picture picture);
    void clearPicture();

    // Where the picture is drawn, in the box's coordinates; empty when nothing is drawn.
    QRect drawnRect() const;

signals:
    void wheelUp();
    void wheelDown();
    void mousePressed(Qt::MouseButton button);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void pictureChanged();
    const QImage& rendering(QSize size);

    Picture m_picture;
    DrawMode m_mode;
    QImage m_rendering;
    std::uint64_t m_renderedGeneration = 0;
    int m_wheelRemainder = 0;
};

} // namespace bildreigen
