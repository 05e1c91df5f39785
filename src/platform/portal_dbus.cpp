#include "platform/portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QObject>
#include <QVariantMap>
#include <fcntl.h>
#include <unistd.h>

namespace bildreigen::portal {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.OpenURI");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr int kCallTimeoutMs = 10000;
constexpr uint kResponseFailed = 2; // 0 done, 1 cancelled by the user

// Waits for the portal's answer to one request; deletes itself once it has it.
class PendingRequest : public QObject {
    Q_OBJECT

public:
    PendingRequest(QDBusConnection bus, std::function<void()> onFailure)
        : m_bus(std::move(bus)), m_onFailure(std::move(onFailure)) {}

    bool listen(const QString& requestPath) {
        if (!m_path.isEmpty())
            m_bus.disconnect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_path = requestPath;
        return m_bus.connect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap&) {
        if (code == kResponseFailed && m_onFailure)
            m_onFailure();
        deleteLater();
    }

private:
    QDBusConnection m_bus;
    std::function<void()> m_onFailure;
    QString m_path;
};

// Where the portal will publish the request for `token`, as the portal documentation defines it.
QString requestPathFor(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

Result openWith(const QString& path, const QString& parentWindow, std::function<void()> onFailure) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Result::Unavailable;

    // The portal receives the open file itself, so a sandboxed desktop can grant access to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result::Unavailable;
    const QDBusUnixFileDescriptor file(fd); // keeps its own duplicate
    ::close(fd);

    static int requests = 0;
    const QString token = QStringLiteral("bildreigen%1").arg(++requests);
    auto* pending = new PendingRequest(bus, std::move(onFailure));
    pending->listen(requestPathFor(bus, token)); // before the call, so no answer is missed

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenFile"));
    const QVariantMap options{{QStringLiteral("ask"), true}, {QStringLiteral("handle_token"), token}};
    call << parentWindow << QVariant::fromValue(file) << options;
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        delete pending;
        return Result::Unavailable;
    }
    if (reply.value().path() != requestPathFor(bus, token))
        pending->listen(reply.value().path()); // older portals choose the path themselves
    return Result::Asked;
}

} // namespace bildreigen::portal

#include "portal_dbus.moc"
