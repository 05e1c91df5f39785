#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

namespace bildreigen {

// Qt drops a window manager's request to close a window while a modal dialog blocks it, so the
// close button of the main window would do nothing while a message is open. On X11 this filter
// sees that request for `window` itself and calls `close` (from the event loop) instead. Elsewhere
// it does nothing.
class BlockedClose final : public QAbstractNativeEventFilter {
public:
    BlockedClose(QWidget* window, std::function<void()> close);
    ~BlockedClose() override;
    BlockedClose(const BlockedClose&) = delete;
    BlockedClose& operator=(const BlockedClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget* m_window;
    std::function<void()> m_close;
    unsigned m_protocols = 0; // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW; 0 where not on X11
    unsigned m_delete = 0;
};

} // namespace bildreigen
