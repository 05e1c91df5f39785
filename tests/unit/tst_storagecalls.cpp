// Look-ups, opens, listings and deletions made in the program's call process answer exactly as the
// same calls made here, and the descriptors they open arrive in this process. A file written there
// in place of another replaces it whole or not at all.

#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "platform/savefile.h"
#include "platform/storagecalls.h"
#include "support/fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace bildreigen;

namespace {
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
} // namespace

class TestStorageCalls : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folder = -1; // m_dir held open

    QByteArray path(const char* name) const { return QFile::encodeName(m_dir.filePath(QLatin1String(name))); }

private slots:
    void initTestCase() {
        QVERIFY(storage::callProcessRunning());
        QVERIFY(m_dir.isValid());
        testing::writeBytes(m_dir.filePath(QStringLiteral("bild.jpg")), "zwölf Bytes.");
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Ordner")));
        m_folder = ::open(QFile::encodeName(m_dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(m_folder >= 0);
    }
    void cleanupTestCase() { ::close(m_folder); }

    // Each call as it is made here and in the call process: the same result, the same error.
    void answersAsHere_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("flags");
        QTest::newRow("open a file") << "open"
                                     << "bild.jpg" << int(O_RDONLY | O_NONBLOCK);
        QTest::newRow("open a folder") << "open"
                                       << "Ordner" << int(O_PATH | O_DIRECTORY);
        QTest::newRow("open a missing name") << "open"
                                             << "fehlt.jpg" << int(O_RDONLY);
        QTest::newRow("open a file as a folder") << "open"
                                                 << "bild.jpg" << int(O_RDONLY | O_DIRECTORY);
        QTest::newRow("look up a file") << "stat"
                                        << "bild.jpg" << 0;
        QTest::newRow("look up a missing name") << "stat"
                                                << "fehlt.jpg" << 0;
        QTest::newRow("look up the folder itself") << "stat"
                                                   << "" << int(AT_EMPTY_PATH);
        QTest::newRow("delete a missing name") << "unlink"
                                               << "fehlt.jpg" << 0;
        QTest::newRow("delete a folder as a file") << "unlink"
                                                   << "Ordner" << 0;
    }
    void answersAsHere() {
        QFETCH(QString, call);
        QFETCH(QString, name);
        QFETCH(int, flags);
        const QByteArray bytes = name.toUtf8();
        struct stat here {
        }, there{};
        int hereResult = 0, thereResult = 0, hereError = 0, thereError = 0;
        if (call == QLatin1String("open")) {
            errno = 0;
            hereResult = ::openat(m_folder, bytes.constData(), flags | O_CLOEXEC);
            hereError = errno;
            errno = 0;
            thereResult = storage::openAt(m_folder, bytes.constData(), flags | O_CLOEXEC);
            thereError = errno;
            QCOMPARE(thereResult >= 0, hereResult >= 0);
            if (hereResult >= 0) {
                // The same file, open here, with the same flags.
                QCOMPARE(::fstat(hereResult, &here), 0);
                QCOMPARE(::fstat(thereResult, &there), 0);
                QCOMPARE(there.st_ino, here.st_ino);
                QCOMPARE(::fcntl(thereResult, F_GETFL), ::fcntl(hereResult, F_GETFL));
                QVERIFY(::fcntl(thereResult, F_GETFD) & FD_CLOEXEC);
                if (!(flags & (O_PATH | O_DIRECTORY))) {
                    char read[32] = {};
                    QCOMPARE(::read(thereResult, read, sizeof read), ssize_t(13));
                    QCOMPARE(QByteArray(read), QByteArray("zwölf Bytes."));
                }
                ::close(hereResult);
                ::close(thereResult);
            }
        } else if (call == QLatin1String("stat")) {
            errno = 0;
            hereResult = ::fstatat(m_folder, bytes.constData(), &here, flags);
            hereError = errno;
            errno = 0;
            thereResult = storage::statAt(m_folder, bytes.constData(), &there, flags);
            thereError = errno;
            QCOMPARE(thereResult, hereResult);
            if (hereResult == 0) {
                QCOMPARE(there.st_ino, here.st_ino);
                QCOMPARE(there.st_size, here.st_size);
                QCOMPARE(there.st_mode, here.st_mode);
                QCOMPARE(there.st_mtim.tv_nsec, here.st_mtim.tv_nsec);
            }
        } else {
            errno = 0;
            hereResult = ::unlinkat(m_folder, bytes.constData(), flags);
            hereError = errno;
            errno = 0;
            thereResult = storage::unlinkAt(m_folder, bytes.constData(), flags);
            thereError = errno;
            QCOMPARE(thereResult, hereResult);
        }
        if (hereResult < 0) {
            QVERIFY(hereError != 0);
            QCOMPARE(thereError, hereError);
        }
    }

    // A folder of many names (more than one buffer of entries), one of them not UTF-8, is listed
    // whole; a file deleted is gone.
    void listsAndDeletes() {
        const QString folder = m_dir.filePath(QStringLiteral("viele"));
        QVERIFY(QDir().mkpath(folder));
        std::vector<std::string> expected;
        for (int i = 0; i < 1500; ++i) {
            const std::string name = "bild-mit-einem-recht-langen-namen-" + std::to_string(i) + ".jpg";
            testing::writeBytes(folder + QLatin1Char('/') + QString::fromStdString(name), "x");
            expected.push_back(name);
        }
        const std::string latin1 = "gr\xfc\xdf.jpg";
        const QByteArray raw = QFile::encodeName(folder) + '/' + QByteArray::fromStdString(latin1);
        const int created = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(created >= 0);
        ::close(created);
        expected.push_back(latin1);
        std::sort(expected.begin(), expected.end());

        const std::shared_ptr<const files::Folder> held = files::Folder::open(folder);
        QVERIFY(held);
        std::vector<std::string> listed = fs::listFolder(*held);
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed.size(), expected.size());
        QVERIFY(listed == expected);

        QCOMPARE(int(fs::deleteFile(*held, QStringLiteral("bild-mit-einem-recht-langen-namen-7.jpg"))),
                 int(fs::DeleteResult::Deleted));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/bild-mit-einem-recht-langen-namen-7.jpg")));
        QCOMPARE(int(fs::deleteFile(*held, QStringLiteral("bild-mit-einem-recht-langen-namen-7.jpg"))),
                 int(fs::DeleteResult::AlreadyGone));
    }

    // A name relative to the current folder is the program's current folder, also after it
    // changed (the call process started in another one).
    void relativeNamesFollowTheCurrentFolder() {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        struct stat there {
        }, here{};
        const int result = storage::statAt(AT_FDCWD, "bild.jpg", &there, 0);
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(result, 0);
        QCOMPARE(::stat(path("bild.jpg").constData(), &here), 0);
        QCOMPARE(there.st_ino, here.st_ino);
    }

    // Calls that never return (here: opens of a named pipe without a writer, as a share that stopped
    // answering holds them) take a worker of the call process each; the calls after them are still
    // answered, however many wait.
    void callsThatHangLeaveRoomForOthers() {
        const QByteArray fifo = path("rohr.jpg");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        constexpr int kHanging = 100;
        std::vector<std::thread> hanging;
        std::atomic<int> opened{0};
        for (int i = 0; i < kHanging; ++i)
            hanging.emplace_back([&] {
                const int fd = storage::openAt(m_folder, "rohr.jpg", O_RDONLY | O_CLOEXEC); // waits for a writer
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
            });
        QThread::msleep(300); // every one of them is in the call process by now
        QCOMPARE(opened.load(), 0);
        auto answered = std::async(std::launch::async, [&] {
            struct stat info {};
            return storage::statAt(m_folder, "bild.jpg", &info, 0);
        });
        const bool inTime = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // A writer lets every waiting open through.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        for (std::thread& thread : hanging)
            thread.join();
        ::close(writer);
        ::unlink(fifo.constData());
        QVERIFY2(inTime, "a look-up waited behind calls that hang");
        QCOMPARE(answered.get(), 0);
        QCOMPARE(opened.load(), kHanging);
    }

    // A file written in place of another through the call process: what was written takes the
    // name, with the permissions the old file had; given up, stopped or refused, the old file stays
    // as it was. No new file is ever left beside it.
    void replacesWholeOrNotAtAll_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("result"); // what the name holds afterwards, empty: nothing
        QTest::addColumn<bool>("refused");      // by begin(), before anything is written
        QTest::addColumn<int>("error");         // what begin() or commit() says, 0: success
        QTest::newRow("a new name") << "new" << QByteArray("neu, hinten, vorn") << false << 0;
        QTest::newRow("over a file") << "over" << QByteArray("neu, hinten, vorn") << false << 0;
        QTest::newRow("through a symbolic link") << "link" << QByteArray("neu, hinten, vorn") << false << 0;
        QTest::newRow("given up before it is complete") << "dropped" << QByteArray("alt") << false << 0;
        QTest::newRow("told to stop") << "stopped" << QByteArray("alt") << false << int(ECANCELED);
        QTest::newRow("in a folder that is not there") << "no folder" << QByteArray() << true << int(ENOENT);
        QTest::newRow("over a folder") << "folder" << QByteArray() << true << int(EISDIR);
    }
    void replacesWholeOrNotAtAll() {
        QFETCH(QString, how);
        QFETCH(QByteArray, result);
        QFETCH(bool, refused);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("bild.png"));
        QString target = name;
        if (how == QLatin1String("no folder"))
            target = dir.filePath(QStringLiteral("fehlt/bild.png"));
        else if (how == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bild.png")));
        if (how == QLatin1String("over") || how == QLatin1String("link") || how == QLatin1String("dropped") ||
            how == QLatin1String("stopped")) {
            testing::writeBytes(name, "alt");
            QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0640), 0);
        }
        if (how == QLatin1String("link")) {
            target = dir.filePath(QStringLiteral("verweis.png"));
            QVERIFY(QFile::link(name, target));
        }

        std::atomic<bool> stop = false;
        {
            storage::Replacement replacement(&stop);
            errno = 0;
            const bool begun = replacement.begin(QFile::encodeName(target).constData());
            QCOMPARE(begun, !refused);
            if (refused)
                QCOMPARE(errno, error);
            if (begun) {
                // Written out of order, as writers that fill in a header afterwards do.
                QVERIFY(replacement.write(5, "hinten, vorn", 12));
                QVERIFY(replacement.write(0, "neu, ", 5));
                if (how == QLatin1String("stopped"))
                    stop = true;
                if (how != QLatin1String("dropped")) {
                    errno = 0;
                    const bool committed = replacement.commit();
                    QCOMPARE(committed ? 0 : errno, error);
                }
            }
        }
        QFile file(name);
        if (result.isEmpty()) {
            QVERIFY(!file.open(QIODevice::ReadOnly) || file.size() == 0);
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), result);
            if (how != QLatin1String("new"))
                QCOMPARE(
                    int(QFileInfo(name).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
                    int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        if (how == QLatin1String("link"))
            QVERIFY(QFileInfo(target).isSymLink());
        // Nothing left beside it, hidden or not.
        QStringList expected{QStringLiteral("bild.png")};
        if (how == QLatin1String("link"))
            expected << QStringLiteral("verweis.png");
        if (how == QLatin1String("no folder"))
            expected.clear();
        // (A file given up is removed once the call process hears of it.)
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                     expected);
    }

    // A copy is read where it is written: the whole file from its start, whatever its position
    // here; a source that cannot be read is told from a target that cannot be written.
    void copiesWhereItWrites_data() {
        QTest::addColumn<bool>("fromAFolder");
        QTest::newRow("a file") << false;
        QTest::newRow("a folder") << true;
    }
    void copiesWhereItWrites() {
        QFETCH(bool, fromAFolder);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("kopie.jpg"));
        QByteArray bytes(300 * 1024 + 7, '\0'); // more than one piece
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 % 251);
        testing::writeBytes(dir.filePath(QStringLiteral("quelle.jpg")), bytes);
        const int source =
            ::open(QFile::encodeName(dir.filePath(fromAFolder ? QStringLiteral(".") : QStringLiteral("quelle.jpg")))
                       .constData(),
                   O_RDONLY | O_CLOEXEC);
        QVERIFY(source >= 0);
        QCOMPARE(::lseek(source, fromAFolder ? 0 : 1000, SEEK_SET), off_t(fromAFolder ? 0 : 1000));
        storage::Replacement replacement;
        QVERIFY(replacement.begin(QFile::encodeName(name).constData()));
        QVERIFY(replacement.write(0, "Kopf", 4));
        bool unreadable = true;
        const std::int64_t copied = replacement.copy(4, source, &unreadable);
        ::close(source);
        if (fromAFolder) {
            QCOMPARE(copied, std::int64_t(-1));
            QVERIFY(unreadable);
            QCOMPARE(errno, EISDIR);
            // The new file is removed: only the source is left.
            QTRY_COMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                         QStringList{QStringLiteral("quelle.jpg")});
            return;
        }
        QCOMPARE(copied, std::int64_t(bytes.size()));
        QVERIFY(!unreadable);
        QVERIFY(replacement.commit());
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "Kopf" + bytes);
    }

    // Qt's writers write to the file as to any other: a picture saved through it reads back whole.
    void qtWritesThroughIt() {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("bild.tif"));
        QImage picture(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        files::SaveFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QImageWriter(&file, "tiff").write(picture));
        QVERIFY(file.commit());
        QCOMPARE(QImage(name).convertToFormat(QImage::Format_RGB32), picture);
    }

    // Calls leave no descriptor behind, here or in the call process's answers.
    void leavesNoDescriptors() {
        const int before = openDescriptors();
        for (int i = 0; i < 200; ++i) {
            files::ReadOnlyFile file;
            QVERIFY(file.open(m_dir.filePath(QStringLiteral("bild.jpg"))));
            files::Identity identity;
            QVERIFY(files::lookUp(m_dir.filePath(QStringLiteral("bild.jpg")), &identity));
            QVERIFY(!file.open(m_dir.filePath(QStringLiteral("fehlt.jpg"))));
        }
        QCOMPARE(openDescriptors(), before);
    }
};

int main(int argc, char* argv[]) {
    // As the program does: first, while this process has one thread.
    storage::startCallProcess();
    QCoreApplication app(argc, argv);
    TestStorageCalls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storagecalls.moc"
