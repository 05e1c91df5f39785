#pragma once

#include <QSlider>

namespace bildreigen {

// A horizontal slider that also marks a selection range along its track and reports the release
// of any mouse button on it.
class TrackBar : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int selStart READ selStart WRITE setSelStart)
    Q_PROPERTY(int selEnd READ selEnd WRITE setSelEnd)

public:
    explicit TrackBar(QWidget* parent = nullptr);

    int selStart() const { return m_selStart; }
    void setSelStart(int value);
    int selEnd() const { return m_selEnd; }
    void setSelEnd(int value);

signals:
    void mouseReleased(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_selStart = 0;
    int m_selEnd = 0;
};

} // namespace bildreigen
