#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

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
// and file size above it. Created hidden; closing it only hides it. The main window opens it on an
// entry; a request still waiting for its picture is the view's own, and is given up when the main
// window says so (another folder, a listing, a deletion, Escape) or the view closes.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Where the picture's pixels come from; must outlive the window.
    void setLoader(bildreigen::PictureLoader* loader);

    // Opens on `path` (entry `name`) in a box of `box` logical pixels on a screen of `pixelRatio`,
    // in front of the other windows: at once with `shown` when that is the file's picture, else once
    // the loader has decoded the file for the box. A request still waiting is replaced. A decode that
    // fails is told by requestFailed(), and the view closes.
    void Open(const QString& name, const QString& path, QSize box, qreal pixelRatio, const bildreigen::Picture* shown);
    // A request still waiting gives up: its picture, when it comes, opens nothing.
    void CancelRequest();
    // The file a request waits for, empty when none waits.
    QString RequestedFile() const;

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
    void requestFailed(const std::exception_ptr& failure);

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // The loader has decoded `path` for `deviceBox`: opens the view when its request waits for that.
    void Decoded(const QString& path, QSize deviceBox);
    void Fill(const bildreigen::Picture& picture, const QString& name, const QString& path, QSize box);
    // Places the three captions in one row above the picture (see the .cpp).
    void placeCaptions();

    std::unique_ptr<Ui::TForm2> ui;
    bildreigen::PictureLoader* m_loader = nullptr;
    // The view asked for and not filled yet: it waits for its picture's decode, at the device size
    // of its box.
    struct Request {
        QString name;
        QString path;
        QSize box;
        QSize deviceBox;
    };
    std::optional<Request> m_request;
    bool m_shownBefore = false;
    int m_pixelSizeLeft = 0;
    int m_fileSizeLeft = 0;
    QString m_fileName; // whole, also while the caption shows it shortened
    bool m_placingCaptions = false;
};
