// The command line: options, "--" before a name that starts with a dash, and the path to open.

#include "core/commandline.h"
#include "platform/regularfile.h"

#include <QTest>

using namespace bildreigen;
using Action = CommandLine::Action;

// Runs argument lists through the command line functions and compares what comes back with
// expected values. Qt Test calls a slot ending in _data first, then the slot of the same name once
// per row, so column names and types must agree between the two. Removing Qt's options and parsing
// are checked apart, while the test of raw bytes takes one argv through conversion and parsing in
// turn.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("path");
        QTest::newRow("nothing") << QStringList{} << int(Action::Run) << QString();
        QTest::newRow("a folder") << QStringList{"/home/a/Bilder"} << int(Action::Run) << "/home/a/Bilder";
        QTest::newRow("--help") << QStringList{"--help"} << int(Action::Help) << QString();
        QTest::newRow("-h") << QStringList{"-h"} << int(Action::Help) << QString();
        QTest::newRow("--version") << QStringList{"--version"} << int(Action::Version) << QString();
        // Help beats both the version and an unknown option, even when it comes last.
        QTest::newRow("help wins") << QStringList{"--gibtsnicht", "--version", "--help"} << int(Action::Help)
                                   << QString();
        QTest::newRow("unknown option") << QStringList{"--gibtsnicht"} << int(Action::Error) << QString();
        // An error still carries the path: the name after the unknown option is expected as well.
        QTest::newRow("unknown single dash") << QStringList{"-x", "bild.jpg"} << int(Action::Error) << "bild.jpg";
        QTest::newRow("dash name after --") << QStringList{"--", "-bild.jpg"} << int(Action::Run) << "-bild.jpg";
        QTest::newRow("--help after -- is a name") << QStringList{"--", "--help"} << int(Action::Run) << "--help";
        QTest::newRow("first of two names") << QStringList{"a.jpg", "b.jpg"} << int(Action::Run) << "a.jpg";
    }
    // Qt's own options are left to Qt (with their values), whatever follows "--" stays a name.
    void withoutQtOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("none") << QStringList{"bild.jpg"} << QStringList{"bild.jpg"};
        // The value is an argument of its own here, so two entries go; with "=" in the next row it
        // is one.
        QTest::newRow("-platform NAME") << QStringList{"-platform", "offscreen", "bild.jpg"} << QStringList{"bild.jpg"};
        QTest::newRow("--style=NAME") << QStringList{"--style=Fusion", "-reverse", "a"} << QStringList{"a"};
        // An unknown option stays in the list, so that parsing can still report it.
        QTest::newRow("an option of ours") << QStringList{"--bogus", "-display", ":1"} << QStringList{"--bogus"};
        QTest::newRow("after --") << QStringList{"--", "-platform", "x"} << QStringList{"--", "-platform", "x"};
    }
    void withoutQtOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, kept);
        // Qualified, because inside the class the plain name means this slot, which takes no
        // arguments.
        QCOMPARE(bildreigen::withoutQtOptions(arguments), kept);
    }

    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, path);
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.path, path);
        if (line.action == Action::Error)
            QVERIFY(line.error.contains(QStringLiteral("Unbekannte Option")));
    }

    // A name in Latin-1 on the command line reaches the file system as the bytes it was given.
    void argumentsKeepTheirBytes() {
        // \xfc\xdf is not valid UTF-8. The literal is split because the "e" after \xdf is a hex
        // digit and would be read as part of the escape.
        const char* argv[] = {"bildreigen", "--",
                              "/tmp/Gr\xfc\xdf"
                              "e.jpg",
                              "/tmp/\xc3\xa4.jpg"};
        const QStringList arguments = argumentsOf(4, argv);
        // Four entries give three arguments: the program's name is dropped, so "--" is at index 0.
        QCOMPARE(arguments.size(), 3);
        QCOMPARE(files::encodeName(arguments.at(1)), QByteArray("/tmp/Gr\xfc\xdf"
                                                                "e.jpg"));
        QCOMPARE(arguments.at(2), QStringLiteral("/tmp/ä.jpg"));
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(files::encodeName(line.path), QByteArray("/tmp/Gr\xfc\xdf"
                                                          "e.jpg"));
    }

    void usageIsGerman() {
        QVERIFY(usageText().startsWith(QStringLiteral("Aufruf: bildreigen")));
        QCOMPARE(versionText(QStringLiteral("1.2.3")), QStringLiteral("Bildreigen 1.2.3\n"));
    }
};

// Starts a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
