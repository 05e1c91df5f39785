#pragma once

#include <QPixmap>
#include <QWidget>

namespace bildreigen {

// A picture that acts as a button: it takes the size of its picture, shows the hand cursor, stays
// out of the tab order and emits clicked() when the left button is pressed and released on it.
class ImageButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap pixmap READ pixmap WRITE setPixmap)

public:
    explicit ImageButton(QWidget* parent = nullptr);

    QPixmap pixmap() const { return m_pixmap; }
    void setPixmap(const QPixmap& pixmap);
    // Tooltip and accessible name in one: what the button does.
    void setHint(const QString& hint);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap m_pixmap;
    bool m_pressed = false;
};

} // namespace bildreigen
