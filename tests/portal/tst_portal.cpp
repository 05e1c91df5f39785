#include "desktop/openwith.h"
#include "desktop/portal.h"
#include "platform/regularfile.h"
#include "support/desktopfixture.h"
#include "support/fixtures.h"
#include "support/scripteddialogs.h"
#include "ui/openwith.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace bildreigen;

// Runs on a session bus of its own (dbus-run-session), with a stand-in for the desktop portal
// that answers as the portal does and writes down what it was asked.
class TestPortal : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_picture; // a name with a blank and an umlaut, in a folder with both too
    QProcess m_portal;

    QString recordFile() const { return m_root.filePath(QStringLiteral("portal-record.txt")); }

    QMap<QString, QString> record() const {
        QFile file(recordFile());
        QMap<QString, QString> fields;
        if (!file.open(QIODevice::ReadOnly))
            return fields;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            fields.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return fields;
    }

    void startPortal(int response) {
        stopPortal();
        QFile::remove(recordFile());
        m_portal.start(qEnvironmentVariable("BILDREIGEN_FAKE_PORTAL"), {recordFile(), QString::number(response)});
        QVERIFY(m_portal.waitForStarted());
        QVERIFY(m_portal.waitForReadyRead(10000));
        QCOMPARE(m_portal.readAllStandardOutput().trimmed(), QByteArray("ready"));
    }
    void stopPortal() {
        if (m_portal.state() != QProcess::NotRunning) {
            m_portal.kill();
            m_portal.waitForFinished();
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        // Connected to the bus before the calls are timed: the first connection's hand-shake with
        // the bus (on a loaded machine, hundreds of milliseconds) is not what is timed here.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QDir().mkpath(m_root.filePath(QStringLiteral("Mein Ordner ä")));
        m_picture = m_root.filePath(QStringLiteral("Mein Ordner ä/Urlaub 1 ä.jpg"));
        testing::writeJpeg(m_picture, QSize(32, 24));
    }
    void cleanupTestCase() { stopPortal(); }

    // The answers the portal gives, in the order they come; the call never blocks.
    void answers_data() {
        QTest::addColumn<int>("portal"); // its Response code; -1: no portal; 99: takes the call, never answers
        QTest::addColumn<QList<int>>("answers");
        using portal::Answer;
        QTest::newRow("no portal on the bus") << -1 << QList<int>{int(Answer::Unavailable)};
        QTest::newRow("shows its chooser") << 0 << QList<int>{int(Answer::Asked)};
        QTest::newRow("fails after taking the call") << 2 << QList<int>{int(Answer::Asked), int(Answer::Failed)};
        QTest::newRow("never answers") << 99 << QList<int>{int(Answer::Unavailable)};
    }
    void answers() {
        QFETCH(int, portal);
        QFETCH(QList<int>, answers);
        if (portal < 0)
            stopPortal();
        else
            startPortal(portal);
        QObject owner;
        QList<int> seen;
        QElapsedTimer clock;
        clock.start();
        portal::openWith(
            m_picture, QStringLiteral("x11:4a0000f"), &owner,
            [&seen](portal::Answer answer) { seen.append(int(answer)); }, 500);
        QVERIFY(clock.elapsed() < 400); // whatever the portal does, the call returns at once
        QTRY_COMPARE(seen, answers);
        QTest::qWait(700); // nothing more comes, not even after the timeout
        QCOMPARE(seen, answers);
        if (portal >= 0) {
            const auto fields = record();
            QCOMPARE(fields.value(QStringLiteral("file")), QFileInfo(m_picture).canonicalFilePath());
            QCOMPARE(fields.value(QStringLiteral("ask")), QStringLiteral("true"));
            QCOMPARE(fields.value(QStringLiteral("parent")), QStringLiteral("x11:4a0000f"));
            QVERIFY(fields.value(QStringLiteral("token")).startsWith(QStringLiteral("bildreigen")));
        }
    }

    // A request ends with its owner: no answer reaches a window that is gone.
    void requestEndsWithItsOwner() {
        startPortal(99);
        bool answered = false;
        {
            QObject owner;
            portal::openWith(
                m_picture, QString(), &owner, [&answered](portal::Answer) { answered = true; }, 200);
        }
        QTest::qWait(400);
        QVERIFY(!answered);
    }

    // Through the window's open-with: with a portal, our chooser stays closed; when the portal
    // fails, our chooser comes up after all.
    void ownChooserOnlyWhenThePortalFails_data() {
        QTest::addColumn<int>("response");
        QTest::addColumn<bool>("ownChooser");
        QTest::newRow("portal shows its chooser") << 0 << false;
        QTest::newRow("portal fails") << 2 << true;
        QTest::newRow("portal never answers") << 99 << true;
    }
    void ownChooserOnlyWhenThePortalFails() {
        QFETCH(int, response);
        QFETCH(bool, ownChooser);
        startPortal(response);
        testing::ScriptedDialogs dialogs;
        DesktopOpenWith openWith(dialogs, nullptr, openwith::createSystemService());
        files::ReadOnlyFile picture; // as the window hands it over: opened on a storage thread
        QVERIFY(picture.open(m_picture));
        openWith.offer(picture, m_picture);
        if (ownChooser)
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts(QStringLiteral("application")),
                                      QStringList{QStringLiteral("Urlaub 1 ä.jpg")}, 6000);
        else
            QTest::qWait(200);
        QCOMPARE(dialogs.texts(QStringLiteral("application")).size(), ownChooser ? 1 : 0);
        QVERIFY(dialogs.texts(QStringLiteral("message")).isEmpty());
    }
};

int main(int argc, char* argv[]) {
    QTemporaryDir desktop;
    testing::DesktopFixture::prepare(desktop.path());
    QApplication app(argc, argv);
    TestPortal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portal.moc"
