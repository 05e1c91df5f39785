#pragma once

#include "core/drawingrule.h"
#include "core/picture.h"
#include "core/pictureloader.h"

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace bildreigen {

// Shows a Picture in its top-left corner by the drawing rule; the rest of the box shows the window's
// background. Pixels come from a PictureLoader as a rendering made for exactly the size the picture
// is drawn at, in device pixels: a file asked for is shown once its rendering arrives (the box keeps
// what it showed until then); when the box changes size, the rendering for the new size is asked
// for and the held one is drawn scaled meanwhile; a shown picture that is not yet settled asks for
// its settled rendering at the lowest priority. Painting only draws the rendering. Reports whole
// wheel notches, mouse presses and double clicks.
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
    // As showFile(), for a picture shown ahead of the step that selects it (while its folder is
    // listed): a failure is left for that step's showFile() to report.
    void previewFile(const QString& path);
    // The file asked for with showFile() whose pixels have not arrived yet; empty when none.
    const QString& awaitedFile() const { return m_awaited; }
    // Shows a picture decoded elsewhere, with a rendering made for it if there is one (`settled`:
    // no sharper one will come).
    void setPicture(Picture picture, QImage rendering = {}, bool settled = false);
    // Asks the loader for the shown file once more (the loader forgot what it held); what is shown
    // stays until the new rendering arrives, and a failure is not told.
    void showAgain();
    void clearPicture();

    // Where the picture is drawn, in the box's coordinates; empty when nothing is drawn.
    QRect drawnRect() const;
    // The box's size in device pixels, what decodes are made for.
    QSize deviceBox() const;
    // A box of `size` logical pixels in device pixels at `ratio`, as deviceBox() counts them.
    static QSize deviceSize(QSize size, qreal ratio);
    // The size the picture is drawn at, in device pixels: computed once, from the device box.
    QSize deviceTarget() const;
    // Whether the rendering drawn is made for the drawn size and no sharper one will come.
    bool isSettled() const;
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

    void showEvent(QShowEvent* event) override;

private:
    void decoded(const QString& path, QSize box);
    void takeReady(const PictureLoader::Ready& ready);
    // Asks the loader for `path` in this box's current size; a request of the same file for
    // another size, made before by this box, is withdrawn.
    void ask(const QString& path, PictureLoader::Priority priority, bool settled = false);
    void askToSettle();
    // A file on its way that was asked for in another size is asked for in the box's size now.
    void askAgainForAwaited();
    // The awaited file failed: said with loadFailed(), unless it was a preview.
    void failAwaited(const QString& message);
    // Brings the rendering to the box's current size: from the loader when the picture came from
    // there (the held one is drawn scaled until then), else resampled here.
    void refreshRendering();
    bool fitted() const { return m_mode.stretch && m_mode.proportional; }

    PictureLoader* m_loader = nullptr;
    QString m_awaited;
    bool m_quietFailure = false; // the awaited file is a preview (see previewFile())
    QString m_askedPath;
    QSize m_askedBox;
    bool m_settled = false;
    Picture m_picture;
    DrawMode m_mode;
    QImage m_rendering;
    int m_wheelRemainder = 0;
};

} // namespace bildreigen
