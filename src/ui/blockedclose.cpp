/*
 * Turns a window manager's close request into a queued call of `close` while a modal dialog is
 * open. The constructor looks up both atoms and installs the filter only when they are found;
 * nativeEventFilter then compares native events with the atoms and the window's id, and the
 * destructor takes the filter out.
 */
#include "ui/blockedclose.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace bildreigen {

namespace {
// The reply is malloc'd memory that belongs to the caller, hence free(); without a reply the
// result is XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}
} // namespace

BlockedClose::BlockedClose(QWidget* window, std::function<void()> close) : m_window(window), m_close(std::move(close)) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocols = atom(x11->connection(), "WM_PROTOCOLS");
    m_delete = atom(x11->connection(), "WM_DELETE_WINDOW");
    if (m_protocols != XCB_ATOM_NONE && m_delete != XCB_ATOM_NONE)
        qApp->installNativeEventFilter(this);
}

BlockedClose::~BlockedClose() {
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

bool BlockedClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client: 0xa1 & 0x7f is 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    // winId() would create a native window, so WA_WState_Created is tested before it.
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // Only while a modal dialog blocks the window: otherwise Qt hands the window its close event.
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_delete ||
        !m_window->testAttribute(Qt::WA_WState_Created) || client->window != xcb_window_t(m_window->winId()) ||
        !QApplication::activeModalWidget())
        return false;
    QMetaObject::invokeMethod(qApp, m_close, Qt::QueuedConnection);
    return true;
}

} // namespace bildreigen
