#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm2;
}

namespace bildreigen {
class PictureBox;
}
class QLabel;

// The large view: one picture in a box of nearly the screen's size, with its file name, pixel size
// and file size above it. Created hidden; closing it only hides it. The main window fills it.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    bildreigen::PictureBox* BildZeigen() const;
    QLabel* DateiName() const;
    QLabel* OriginalGroesse() const;
    QLabel* GroesseKB() const;

    void VerlassenClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TForm2> ui;
    int m_fileSizeLeft = 0;
};
