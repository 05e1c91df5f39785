#pragma once

#include "core/drawingrule.h"
#include "core/picture.h"

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace bildreigen {

class PictureLoader;

// Shows a Picture in its top-left corner by the drawing rule; the rest of the box shows the window's
// background. Pixels come from a PictureLoader, decoded for the box in device pixels: a file asked
// for is shown once its decode arrives (the box keeps what it showed until then); when the box
// grows past the pixels held, sharper ones are asked for and swapped in; once the loader is idle,
// the shown picture is settled at its exact size. Painting only draws the rendering prepared for
// the box's current size. Reports whole wheel notches, mouse presses and double clicks.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    bool stretch() const { return m_mode.stretch; }
    void setStretch(bool on);
    bool proportional() const { return m_mode.proportional; }
    void setProportional(bool on);

    // Where decodes come from; must outlive the box.
    void setLoader(PictureLoader* loader);

    const Picture& picture() const { return m_picture; }
    // Shows the file at `path` (absolute): at once when a decode that covers the box is held, else
    // as soon as it arrives. Throws Error when a held decode of the unchanged file failed.
    void showFile(const QString& path);
    // The file asked for with showFile() whose pixels have not arrived yet; empty when none.
    const QString& awaitedFile() const { return m_awaited; }
    // Loads `fileName` here and now, decoded for a box of at most `decodeBox`; on failure throws
    // and keeps the current picture.
    void loadPicture(const QString& fileName, QSize decodeBox);
    // Shows a picture decoded elsewhere, with a rendering made for it if there is one.
    void setPicture(Picture picture, QImage rendering = {});
    void clearPicture();

    // Where the picture is drawn, in the box's coordinates; empty when nothing is drawn.
    QRect drawnRect() const;
    // The box's size in device pixels, what decodes are made for.
    QSize deviceBox() const;
    // The pixels painting draws (device pixels, for the drawn rectangle).
    const QImage& rendering() const { return m_rendering; }

signals:
    void wheelUp();
    void wheelDown();
    void mousePressed(Qt::MouseButton button);
    void doubleClicked();
    // The decode of the file asked for with showFile() failed; `message` says why.
    void loadFailed(const QString& message);
    // New pixels are on screen (a file shown, or sharper pixels of the same one).
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void decoded(const QString& path);
    void settle();
    // Makes the rendering for the box's size from the pixels held, and asks for sharper pixels
    // when those do not cover the box.
    void refreshRendering();
    QSize deviceTarget() const;

    PictureLoader* m_loader = nullptr;
    QString m_awaited;
    Picture m_picture;
    DrawMode m_mode;
    QImage m_rendering;
    int m_wheelRemainder = 0;
};

} // namespace bildreigen
