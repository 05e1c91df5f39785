/*
 * Copies a property of the first X11 root window into screencolours and signals when its bytes
 * change. The constructor finds the connection, root window and atom, takes a first reading and
 * installs the event filter; the filter picks out changes of that property and calls read() again.
 * If a lookup fails, the constructor returns early, m_connection stays null and nothing is
 * watched.
 */
#include "ui/screenprofile.h"

#include "core/decoderprotocol.h"
#include "core/screencolours.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace bildreigen {

static_assert(ScreenProfileWatch::kMaxBytes <= decoding::kMaxScreenProfileBytes);

namespace {
xcb_connection_t* connectionOf(void* connection) {
    return static_cast<xcb_connection_t*>(connection);
}

// xcb allocates replies with malloc, so they go back through free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;
} // namespace

ScreenProfileWatch::ScreenProfileWatch(QObject* parent) : QObject(parent) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem)
        return;
    // The name is sent with its length, 12, without the terminating null that sizeof counts.
    constexpr char kName[] = "_ICC_PROFILE";
    const Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
    if (!atom)
        return;
    m_connection = connection;
    m_root = screens.data->root;
    m_atom = atom->atom;
    // Changes of the root window's properties reach this client; what Qt asked for stays.
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr));
    if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
        // The new mask replaces this client's old one, so the bits already selected are kept.
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    // Read after selecting the events: a change that comes later still raises one.
    read();
    qApp->installNativeEventFilter(this);
}

ScreenProfileWatch::~ScreenProfileWatch() {
    if (m_connection && qApp)
        qApp->removeNativeEventFilter(this);
}

bool ScreenProfileWatch::read() {
    xcb_connection_t* connection = connectionOf(m_connection);
    // The length counts 4-byte units: 4 MiB is 1048576 of them, and a longer property leaves
    // bytes_after above 0.
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, m_root, m_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, std::uint32_t(kMaxBytes / 4)),
        nullptr));
    // Stays empty for a failed request or a deleted property too, which drops the earlier profile.
    QByteArray profile;
    // Bytes (format 8) and no more than taken; anything else is no profile.
    if (property && property->format == 8 && property->bytes_after == 0)
        profile = QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())),
                             xcb_get_property_value_length(property.get()));
    if (profile == screencolours::profile())
        return false;
    screencolours::setProfile(profile);
    return true;
}

bool ScreenProfileWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window == m_root && notify->atom == m_atom && read())
        emit changed();
    return false; // Qt sees it too
}

} // namespace bildreigen
