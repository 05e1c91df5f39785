/*
 * Checks folder listing, held-open folders, deletion, the current directory and the conversion of
 * file names, all against real temporary folders. The listing tests open a folder, read its raw
 * byte names and pass them through matchingNames, which decodes, filters and sorts them. One
 * folder is filled before the first test and shared; tests that rename or remove folders make
 * their own. Names that are not valid UTF-8 run through the whole file, because a name must
 * survive the way to text and back unchanged.
 */
#include "core/filemask.h"
#include "core/folderlisting.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bildreigen;

class TestFileSystem : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The raw names of the folder `path`, listed through it held open.
    static std::vector<std::string> listed(const QString& path) {
        // A path that cannot be opened gives an empty list, so a failed open shows up in a test as
        // missing names.
        const std::shared_ptr<const files::Folder> folder = files::Folder::open(path);
        return folder ? fs::listFolder(*folder) : std::vector<std::string>{};
    }
    void touch(const QString& name) { testing::writeBytes(m_dir.filePath(name), "x"); }
    // The last part is appended as raw bytes because 0xFC does not occur in valid UTF-8.
    QByteArray latin1Name() const { return QFile::encodeName(m_dir.path()) + "/M\xfcll.jpg"; }
    // How the listing holds it: the byte 0xFC as the code point U+DCFC.
    static QString latin1Listed() { return QStringLiteral("M") + QChar(0xDCFC) + QStringLiteral("ll.jpg"); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        for (const char* name : {"b.jpg", "A.JPG", "c.png", "Äpfel.jpg", "zebra.jpg", ".versteckt.jpg", "ärger.jpg",
                                 "a.jpg", "bild.jpg.txt", "Mein Haus.jpg"})
            touch(QString::fromUtf8(name));
        // A folder with a picture's name: the listing must include it whatever its kind, and
        // deletion() needs it as something that deleteFile refuses.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Urlaub.jpg")));
        // A name that is not UTF-8 (Latin-1 "ü"): listed with its byte kept (see latin1Listed()).
        const int fd = ::open(latin1Name().constData(), O_CREAT | O_WRONLY, 0644);
        // This also fails on a file system that accepts only UTF-8 names.
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // QTemporaryDir cannot remove a name it cannot decode.
    void cleanupTestCase() { ::unlink(latin1Name().constData()); }

    void listsMatchesInUpperCaseOrder_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("expected");
        // Upper-cased, code point by code point: '.' < 'A' < 'Z' < 'Ä'; "A.JPG" and "a.jpg" tie,
        // and the original names break the tie ('A' < 'a').
        QTest::newRow("all pictures") << "*.jpg"
                                      << QStringList{".versteckt.jpg", "A.JPG",        "a.jpg",      "b.jpg",
                                                     "Mein Haus.jpg",  latin1Listed(), "Urlaub.jpg", "zebra.jpg",
                                                     "Äpfel.jpg",      "ärger.jpg"};
        // Upper-cased, the two begin "ÄP" and "ÄR", which settles their order.
        QTest::newRow("umlaut search ignores case") << "*ä*.jpg" << QStringList{"Äpfel.jpg", "ärger.jpg"};
        QTest::newRow("blank kept") << "* haus*.jpg" << QStringList{"Mein Haus.jpg"};
        QTest::newRow("no match") << "*nichts*.jpg" << QStringList{};
        // The slash is an ordinary character of the mask, and no entry name can contain one.
        QTest::newRow("slash reaches no other folder") << "*/..*.jpg" << QStringList{};
        // This mask accepts every name, so it is the listing and not the mask that keeps "." and
        // ".." out.
        QTest::newRow("dots are never listed")
            << "*"
            << QStringList{".versteckt.jpg", "A.JPG",        "a.jpg",      "b.jpg",     "bild.jpg.txt", "c.png",
                           "Mein Haus.jpg",  latin1Listed(), "Urlaub.jpg", "zebra.jpg", "Äpfel.jpg",    "ärger.jpg"};
    }
    void listsMatchesInUpperCaseOrder() {
        QFETCH(QString, mask);
        QFETCH(QStringList, expected);
        QCOMPARE(matchingNames(listed(m_dir.path()), FileMask(mask)), expected);
    }

    // Folders of plain ASCII names take a faster road to the same order.
    void asciiNamesInTheSameOrder() {
        QTemporaryDir ascii;
        for (const char* name : {"b.jpg", "A.JPG", "a.jpg", "_x.jpg", "Z.jpg", "a b.jpg", "c.png"})
            testing::writeBytes(ascii.filePath(QString::fromLatin1(name)), "x");
        // Upper-casing decides the order: the blank (0x20) sorts before the dot (0x2E), and "_"
        // (0x5F) after "Z" (0x5A). With lower-casing, "_" would come before "a" (0x61).
        QCOMPARE(matchingNames(listed(ascii.path()), FileMask(QStringLiteral("*.jpg"))),
                 (QStringList{"a b.jpg", "A.JPG", "a.jpg", "b.jpg", "Z.jpg", "_x.jpg"}));
        // In "a.jpg" the question mark would take the dot and leave no ".jpg" to match; in "a
        // b.jpg" it takes the blank.
        QCOMPARE(matchingNames(listed(ascii.path()), FileMask(QStringLiteral("*A?*.JPG"))), (QStringList{"a b.jpg"}));
    }

    // The file system gives every entry's name as it stands, of every kind, and never "." or "..".
    void listingGivesEveryRawName() {
        QTemporaryDir raw;
        testing::writeBytes(raw.filePath(QStringLiteral("b.jpg")), "x");
        testing::writeBytes(raw.filePath(QStringLiteral(".versteckt")), "x");
        QVERIFY(QDir(raw.path()).mkdir(QStringLiteral("ordner.jpg")));
        const QByteArray latin1("\xc4pfel.jpg"); // "Äpfel.jpg" in Latin-1: no UTF-8
        const QByteArray latin1Path = QFile::encodeName(raw.path()) + '/' + latin1;
        // If open fails it returns -1, and close(-1) fails as well, so one check covers both
        // calls.
        QVERIFY(::close(::open(latin1Path.constData(), O_CREAT | O_WRONLY, 0644)) == 0);
        // The names are taken before the unlink and compared after it, so a failed comparison does
        // not leave the file behind.
        std::vector<std::string> names = listed(raw.path());
        ::unlink(latin1Path.constData()); // a name QTemporaryDir cannot remove
        // The raw listing promises no order. std::string compares bytes as unsigned, which puts
        // 0xC4 last.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{".versteckt", "b.jpg", "ordner.jpg", latin1.toStdString()}));
    }

    // A folder held open is reached through its descriptor: renamed, it is followed (its listing,
    // its files, their deletion, where it is now); a folder made under its old path is another
    // one, with another key, whose files are never read in its place.
    void aFolderHeldOpenIsFollowed() {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("halter"));
        QVERIFY(QDir().mkpath(path));
        testing::writeBytes(path + QStringLiteral("/a.jpg"), "echt");
        const std::shared_ptr<const files::Folder> folder = files::Folder::open(path);
        QVERIFY(folder);
        QCOMPARE(folder->path(), path);
        // The key belongs to the folder and not to the handle: opening it twice gives equal keys.
        QCOMPARE(files::Folder::open(path)->key(), folder->key());
        QVERIFY(!files::Folder::open(path + QStringLiteral("/a.jpg"))); // no folder
        QCOMPARE(folder->nameIn(path + QStringLiteral("/a.jpg")), QStringLiteral("a.jpg"));
        // Only a direct child has a name here. A deeper file, a sibling whose path merely starts
        // with the same text, the parent and the folder itself all give an empty string.
        for (const char* outside : {"/unter/a.jpg", "-nachbar/a.jpg", "/..", "/", ""})
            QCOMPARE(folder->nameIn(path + QLatin1String(outside)), QString());

        // From here on the held folder and its old path are two different places.
        QVERIFY(QDir().rename(path, path + QStringLiteral("-neu")));
        QVERIFY(QDir().mkpath(path));
        // The two texts differ in length as well, 4 bytes against 11, so the size alone tells the
        // files apart further down.
        testing::writeBytes(path + QStringLiteral("/a.jpg"), "hochstapler");
        QCOMPARE(folder->path(), path); // as taken
        QCOMPARE(folder->pathNow(), QDir(path + QStringLiteral("-neu")).canonicalPath());
        QVERIFY(files::Folder::open(path)->key() != folder->key());
        QCOMPARE(fs::listFolder(*folder), std::vector<std::string>{"a.jpg"});

        // Reads a file either through the folder given or, with a null folder, by its path alone.
        // A failed open and a failed read both give an empty array, since a negative count is
        // raised to 0; 64 bytes are enough for either text.
        const auto contents = [](const QString& name, const files::Folder* in) {
            files::ReadOnlyFile file;
            if (!file.open(name, in))
                return QByteArray();
            QByteArray bytes(64, '\0');
            bytes.truncate(qMax<qint64>(file.read(bytes.data(), bytes.size()), 0));
            return bytes;
        };
        // The path text is the same in both calls; only the folder passed along decides which file
        // is read.
        QCOMPARE(contents(folder->pathOf(QStringLiteral("a.jpg")), folder.get()), QByteArray("echt"));
        QCOMPARE(contents(folder->pathOf(QStringLiteral("a.jpg")), nullptr), QByteArray("hochstapler"));
        files::Identity identity;
        QVERIFY(files::statRegular(folder->pathOf(QStringLiteral("a.jpg")), &identity, folder.get()));
        QCOMPARE(identity.size, 4);

        QCOMPARE(fs::deleteFile(*folder, QStringLiteral("a.jpg")), fs::DeleteResult::Deleted);
        QVERIFY(!QFile::exists(path + QStringLiteral("-neu/a.jpg")));
        QVERIFY(QFile::exists(path + QStringLiteral("/a.jpg")));
        // rmdir removes only an empty folder, so this also shows that a.jpg was the last entry.
        // The handle stays open, yet the folder no longer has a path.
        QVERIFY(QDir().rmdir(path + QStringLiteral("-neu")));
        QCOMPARE(folder->pathNow(), QString()); // gone
    }

    void unreadableDirectoryYieldsNothing() {
        QTemporaryDir gone;
        // The folder must be opened before it is removed; afterwards open would have nothing to
        // find, and the listing of a vanished folder would not be reached.
        const std::shared_ptr<const files::Folder> folder = files::Folder::open(gone.path());
        QVERIFY(folder);
        QVERIFY(gone.remove());
        QCOMPARE(matchingNames(fs::listFolder(*folder), FileMask(QStringLiteral("*"))), QStringList{});
    }

    void currentDirectory() {
        testing::CurrentDirectoryGuard guard;
        const QString before = fs::currentDirectory();
        // A missing path, a regular file and an empty path are each refused, and the comparison
        // after them shows that no refused call moved the directory.
        QVERIFY(!fs::setCurrentDirectory(m_dir.filePath(QStringLiteral("fehlt"))));
        QVERIFY(!fs::setCurrentDirectory(m_dir.filePath(QStringLiteral("c.png"))));
        QVERIFY(!fs::setCurrentDirectory(QString()));
        QCOMPARE(fs::currentDirectory(), before);
        QVERIFY(fs::setCurrentDirectory(m_dir.path()));
        // Both sides are made canonical because the temporary path may lead through a symbolic
        // link.
        QCOMPARE(QFileInfo(fs::currentDirectory()).canonicalFilePath(), QFileInfo(m_dir.path()).canonicalFilePath());
    }

    void deletion() {
        testing::CurrentDirectoryGuard guard;
        // The relative names below are looked up in the current directory, while deleteFile works
        // in the folder passed to it; this call makes both the same place.
        QVERIFY(fs::setCurrentDirectory(m_dir.path()));
        const std::shared_ptr<const files::Folder> folder = files::Folder::open(m_dir.path());
        QVERIFY(folder);
        testing::writeBytes(QStringLiteral("weg mit ü.jpg"), QByteArray(1536, 'x'));
        QVERIFY(QFileInfo::exists(QStringLiteral("weg mit ü.jpg")));
        QCOMPARE(fs::deleteFile(*folder, QStringLiteral("weg mit ü.jpg")), fs::DeleteResult::Deleted);
        QVERIFY(!QFileInfo::exists(QStringLiteral("weg mit ü.jpg")));
        // Deleting the same name twice tells a file that is already gone apart from one that could
        // not be deleted.
        QCOMPARE(fs::deleteFile(*folder, QStringLiteral("weg mit ü.jpg")), fs::DeleteResult::AlreadyGone);
        QCOMPARE(fs::deleteFile(*folder, QStringLiteral("Urlaub.jpg")), fs::DeleteResult::Failed); // a folder
        QVERIFY(QFileInfo(QStringLiteral("Urlaub.jpg")).isDir());
    }

    // Names are bytes: every name decodes to text and encodes back to the very same bytes.
    void namesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const auto escaped = [](QString s, int at, uchar byte) { return s.insert(at, QChar(0xDC00 + byte)); };
        QTest::newRow("ASCII") << QByteArray("bild.jpg") << QStringLiteral("bild.jpg");
        // The "e" is written as \x65 because a plain "e" would be read as another digit of the
        // escape before it.
        QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x8c\x8d.jpg")
                               << QStringLiteral("Grüße 🌍.jpg");
        QTest::newRow("Latin-1") << QByteArray("Gr\xfc\xdf"
                                               "e.jpg")
                                 << escaped(escaped(QStringLiteral("Gre.jpg"), 2, 0xFC), 3, 0xDF);
        QTest::newRow("cut sequence") << QByteArray("a\xc3") << escaped(QStringLiteral("a"), 1, 0xC3);
        // These bytes are an overlong form of "/". Decoded as a slash they would put a separator
        // into the name and come back as the single byte 0x2F.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << escaped(escaped(QString(), 0, 0xC0), 1, 0xAF);
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xb3\xbc") << escaped(escaped(escaped(QString(), 0, 0xED), 1, 0xB3), 2, 0xBC);
        // The bit pattern gives U+110000, one past the last code point, so all four bytes are kept
        // singly and the "x" after them decodes normally.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80x")
                                         << escaped(escaped(escaped(escaped(QStringLiteral("x"), 0, 0xF4), 1, 0x90), 2,
                                                            0x80),
                                                    3, 0x80);
    }
    void namesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(files::decodeName(bytes), text);
        QCOMPARE(files::encodeName(text), bytes);
    }

    void joinPath_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder") << "/home/anna/Bilder"
                                << "/home/anna/Bilder/Urlaub 1.jpg";
        // The root already ends in a slash, and a second one must not be added.
        QTest::newRow("root") << "/"
                              << "/Urlaub 1.jpg";
    }
    void joinPath() {
        QFETCH(QString, directory);
        QFETCH(QString, expected);
        QCOMPARE(fs::joinPath(directory, QStringLiteral("Urlaub 1.jpg")), expected);
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
