#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm2;
}

namespace bildreigen {
class Picture;
class PictureBox;
class PictureLoader;
} // namespace bildreigen
class QLabel;

// What the large view says about the picture it shows.
struct PictureFacts {
    QString fileName;
    QString pixelSize; // "Originalgröße: …"
    QString fileSize;  // "Dateigröße: …"
};

// The large view: one picture in a box of nearly the screen's size, with its file name, pixel size
// and file size above it. Created hidden; closing it only hides it. The main window fills it.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Where the picture's pixels come from; must outlive the window.
    void setLoader(bildreigen::PictureLoader* loader);

    // Shows the file at `path` with its facts, in a box of `box`; `preview` (the same file,
    // fewer pixels, or an empty picture) is drawn until the sharper decode arrives. Throws Error
    // when a held decode of the file failed; a failure later is told by pictureFailed().
    void ShowPicture(const QString& path, const PictureFacts& facts, QSize box, const bildreigen::Picture& preview);

    // Draws the shown picture anew, from a new decode (the screen's colours changed).
    void ShowAgain();

    // Read-only views for tests and the accessibility layer.
    const bildreigen::PictureBox* BildZeigen() const;
    const QLabel* DateiName() const;
    const QLabel* OriginalGroesse() const;
    const QLabel* GroesseKB() const;

    void VerlassenClick();

signals:
    void pictureFailed(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // Places the three captions in one row above the picture (see the .cpp).
    void placeCaptions();

    std::unique_ptr<Ui::TForm2> ui;
    bool m_shownBefore = false;
    int m_pixelSizeLeft = 0;
    int m_fileSizeLeft = 0;
    QString m_fileName; // whole, also while the caption shows it shortened
    bool m_placingCaptions = false;
};
