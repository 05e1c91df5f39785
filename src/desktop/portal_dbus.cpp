#include "desktop/portal.h"

#include "platform/regularfile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace bildreigen::portal {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.OpenURI");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kResponseFailed = 2; // 0 done, 1 cancelled by the user

// One request: waits for the call's reply (at most the timeout), then for the portal's Response;
// deletes itself when it is over. Owned by the caller's object meanwhile.
class PendingRequest : public QObject {
    Q_OBJECT

public:
    PendingRequest(QDBusConnection bus, std::function<void(Answer)> answer, QObject* owner)
        : QObject(owner), m_bus(std::move(bus)), m_answer(std::move(answer)) {}

    bool listen(const QString& requestPath) {
        if (!m_path.isEmpty())
            m_bus.disconnect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_path = requestPath;
        return m_bus.connect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
    }

    void call(const QDBusMessage& message, int timeoutMs, const QString& expectedPath) {
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expectedPath] {
            watcher->deleteLater();
            if (m_replied)
                return; // too late: the user has been offered our chooser already
            m_replied = true;
            const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            if (reply.isError()) {
                finish(Answer::Unavailable);
                return;
            }
            if (reply.value().path() != expectedPath)
                listen(reply.value().path()); // older portals choose the path themselves
            m_answer(Answer::Asked);
        });
        QTimer::singleShot(timeoutMs, this, [this] {
            if (!m_replied) {
                m_replied = true;
                finish(Answer::Unavailable);
            }
        });
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap&) {
        finish(code == kResponseFailed ? Answer::Failed : Answer::Asked, code != kResponseFailed);
    }

private:
    void finish(Answer answer, bool silently = false) {
        if (!silently)
            m_answer(answer);
        deleteLater();
    }

    QDBusConnection m_bus;
    std::function<void(Answer)> m_answer;
    QString m_path;
    bool m_replied = false;
};

// Where the portal will publish the request for `token`, as the portal documentation defines it.
QString requestPathFor(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

void openWith(const QString& path, const QString& parentWindow, QObject* owner, std::function<void(Answer)> answer,
              int timeoutMs) {
    files::ReadOnlyFile file;
    if (!QDBusConnection::sessionBus().isConnected() || !file.open(path)) {
        answer(Answer::Unavailable);
        return;
    }
    openWith(file, parentWindow, owner, std::move(answer), timeoutMs);
}

void openWith(const files::ReadOnlyFile& file, const QString& parentWindow, QObject* owner,
              std::function<void(Answer)> answer, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal receives the open file itself, so a sandboxed desktop can grant access to it.
    if (!bus.isConnected() || !file.isOpen()) {
        answer(Answer::Unavailable);
        return;
    }
    const QDBusUnixFileDescriptor descriptor(file.descriptor()); // keeps its own duplicate

    static int requests = 0;
    const QString token = QStringLiteral("bildreigen%1").arg(++requests);
    auto* pending = new PendingRequest(bus, std::move(answer), owner);
    const QString expected = requestPathFor(bus, token);
    pending->listen(expected); // before the call, so no answer is missed

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenFile"));
    const QVariantMap options{{QStringLiteral("ask"), true}, {QStringLiteral("handle_token"), token}};
    call << parentWindow << QVariant::fromValue(descriptor) << options;
    pending->call(call, timeoutMs, expected);
}

} // namespace bildreigen::portal

#include "portal_dbus.moc"
