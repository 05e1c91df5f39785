// fakeportal RECORD-FILE RESPONSE-CODE: answers org.freedesktop.portal.OpenURI.OpenFile on the
// session bus as the desktop portal does, writes what it was asked to RECORD-FILE and then sends
// the request's Response signal with RESPONSE-CODE (0 done, 2 failed); with 99 it takes the call
// and never answers. Prints "ready" once it owns the portal's name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

class OpenUri : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    OpenUri(QString record, uint response) : m_record(std::move(record)), m_response(response) {}

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QDBusUnixFileDescriptor& fd,
                             const QVariantMap& options) {
        const QString file = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor()));
        QString sender = message().service().mid(1);
        sender.replace('.', '_');
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

        QFile out(m_record);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(("parent=" + parentWindow + "\nfile=" + file + "\nask=" +
                   (options.value(QStringLiteral("ask")).toBool() ? "true" : "false") + "\ntoken=" + token + "\n")
                      .toUtf8());
        out.close();

        const uint response = m_response;
        if (response == 99) {
            setDelayedReply(true); // and no reply ever comes
            return {};
        }
        QTimer::singleShot(20, this, [request, response] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << QVariantMap();
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(request);
    }

private:
    QString m_record;
    uint m_response;
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    OpenUri portal(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toUInt());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "fakeportal.moc"
