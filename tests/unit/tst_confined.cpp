// Decoding in confined helper processes: the filter really holds, a helper that dies, hangs or runs
// out of room costs one unreadable file and nothing else, and what comes back is what the process
// itself would have decoded.

#include "core/confineddecoder.h"
#include "core/decoderprotocol.h"
#include "core/errors.h"
#include "core/jpegdecoder.h"
#include "core/jpegvariants.h"
#include "core/picture.h"
#include "photos/photo.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace bildreigen;

namespace {

const QString kHelper = QStringLiteral(BILDREIGEN_TEST_DECODER);

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Kills `pids` and waits until each has ended (or 2 s have passed): a helper still dying would be
// handed the next task.
void killAndWait(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    const auto gone = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
        return state == "Z" || state == "X";
    };
    for (int i = 0; i < 400 && !std::all_of(pids.begin(), pids.end(), gone); ++i)
        QThread::msleep(5);
}

// Installs a confined decoder for one test, and takes it away again.
struct Installed {
    ConfinedDecoder decoder;
    explicit Installed(ConfinedDecoder::Options options) : decoder(std::move(options)) {
        jpeg::installDecoder(&decoder);
    }
    ~Installed() { jpeg::installDecoder(nullptr); }
};

} // namespace

class TestConfined : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_photo;       // 24 MP, baseline
    QString m_progressive; // the same, progressive
    std::unique_ptr<ConfinedDecoder> m_corpusDecoder;

    jpeg::Result decodeFile(const QString& file, jpeg::Request request = {}) {
        files::ReadOnlyFile input;
        if (!input.open(file))
            qFatal("cannot open %s", qPrintable(file));
        return jpeg::decode(input, request);
    }

private slots:
    void initTestCase() {
#ifdef BILDREIGEN_INSTRUMENTED
        QSKIP("instrumented builds decode in the process");
#endif
        QVERIFY(m_dir.isValid());
        m_photo = m_dir.filePath(QStringLiteral("foto.jpg"));
        m_progressive = m_dir.filePath(QStringLiteral("foto-progressiv.jpg"));
        const QImage photo = testing::cameraLikePhoto(QSize(6000, 4000));
        QVERIFY(testing::saveJpeg(photo, m_photo, 90, false));
        QVERIFY(testing::saveJpeg(photo, m_progressive, 90, true));
    }

    // What a helper taken over by a hostile file might try: each attempt is refused, or the filter
    // or a limit ends the helper; none goes through.
    void attemptsFromInside_data() {
        QTest::addColumn<QByteArray>("attempt");
        for (const char* attempt :
             {"openat", "stat-path", "socket", "execve", "kill", "ptrace", "prlimit-parent", "raise-cpu-limit",
              "fcntl-setown", "fcntl-async", "fcntl-setlease", "memfd", "memfd-over-budget", "thread", "namespace",
              "mmap-exec", "mprotect-exec", "spin-past-cpu-limit"})
            QTest::newRow(attempt) << QByteArray(attempt);
    }
    void attemptsFromInside() {
        QFETCH(QByteArray, attempt);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        const QByteArray program = kHelper.toLocal8Bit();
        char probe[] = "--probe";
        char* const argv[] = {const_cast<char*>(program.constData()), probe, attempt.data(), nullptr};
        pid_t pid = -1;
        QCOMPARE(::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        // Ended by the filter, the file size limit, or the processor time's hard limit.
        const bool ended = WIFSIGNALED(status) &&
                           (WTERMSIG(status) == SIGSYS || WTERMSIG(status) == SIGXFSZ || WTERMSIG(status) == SIGKILL);
        const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        QVERIFY2(ended || refused, qPrintable(QStringLiteral("exit %1, signal %2")
                                                  .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                                                  .arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
        QCOMPARE(after.rlim_cur, before.rlim_cur);
    }

    // Helpers that start ahead (one, at a launch) are all there are until two decodes run at once;
    // then another starts, and both decode.
    void helpersStartWhenNeeded() {
        ConfinedDecoder::Options options{kHelper};
        options.startAhead = 1;
        Installed confined(options);
        QVERIFY(confined.decoder.waitForHelpers());
        QCOMPARE(int(confined.decoder.helperIds().size()), 1);
        jpeg::Result there;
        std::thread other([&] { there = decodeFile(m_photo); });
        const jpeg::Result here = decodeFile(m_progressive);
        other.join();
        QCOMPARE(here.status, jpeg::Status::Decoded);
        QCOMPARE(there.status, jpeg::Status::Decoded);
        QVERIFY(confined.decoder.helperIds().size() >= 2);
    }

    // A helper started while a decode on a short-lived thread (a save's, say) waited for it outlives
    // that thread: the next decodes are served by the same helpers, none was lost and replaced.
    void helpersOutliveTheThreadThatNeededThem() {
        ConfinedDecoder::Options options{kHelper};
        options.startAhead = 1;
        Installed confined(options);
        QVERIFY(confined.decoder.waitForHelpers());
        const auto twoAtOnce = [this] {
            jpeg::Result one, two;
            std::thread first([&] { one = decodeFile(m_photo); });
            std::thread second([&] { two = decodeFile(m_progressive); });
            first.join();
            second.join();
            return one.status == jpeg::Status::Decoded && two.status == jpeg::Status::Decoded;
        };
        QVERIFY(twoAtOnce()); // the second helper starts for one of these threads, which then end
        std::vector<pid_t> before = confined.decoder.helperIds();
        std::sort(before.begin(), before.end());
        QCOMPARE(int(before.size()), 2);
        QThread::msleep(300); // time for a helper tied to an ended thread to die
        QVERIFY(twoAtOnce());
        std::vector<pid_t> after = confined.decoder.helperIds();
        std::sort(after.begin(), after.end());
        QCOMPARE(after, before);
    }

    // A system short of descriptors (or processes) for a moment while the helpers start leaves
    // decoding confined: the next file starts a helper and is decoded in it, never in the viewer.
    void aShortShortageLeavesDecodingConfined() {
        const QString small = m_dir.filePath(QStringLiteral("knapp.jpg"));
        testing::writeJpeg(small, QSize(64, 48));
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        std::unique_ptr<ConfinedDecoder> decoder;
        {
            // No descriptor left for a helper's socket while the decoder starts.
            const rlimit tight{rlim_t(openDescriptors()), before.rlim_max};
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            ConfinedDecoder::Options options{kHelper};
            options.startAhead = 1;
            decoder = std::make_unique<ConfinedDecoder>(options);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        }
        QVERIFY2(decoder->isReady(), qPrintable(decoder->whyNot()));
        jpeg::installDecoder(decoder.get());
        const jpeg::Result result = decodeFile(small);
        jpeg::installDecoder(nullptr);
        QCOMPARE(int(result.status), int(jpeg::Status::Decoded));
        QVERIFY(decoder->isReady());
        QVERIFY(!decoder->helperIds().empty());
    }

    // A helper serves one file. Taken over by that file (here: a helper that draws every picture
    // grey), it draws nothing else: the next file goes to another helper and is drawn as it is.
    // The same file asked for again (the settled picture after a first paint) may go to the same
    // helper; another folder retires every helper that has served a file.
    void aHelperServesOneFile() {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-grey"));
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString first = dir.filePath(QStringLiteral("erstes.jpg"));
        const QString second = dir.filePath(QStringLiteral("zweites.jpg"));
        testing::writeJpeg(first, QSize(64, 48), Qt::red);
        testing::writeJpeg(second, QSize(64, 48), Qt::red);
        ConfinedDecoder::Options options{helper};
        options.startAhead = 1; // the liar; those started after it are real
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        QVERIFY(confined.decoder.waitForHelpers());
        const jpeg::Result lied = decodeFile(first); // the first helper lies
        QCOMPARE(int(lied.status), int(jpeg::Status::Decoded));
        QCOMPARE(QColor(lied.image.pixel(10, 10)).red(), 0x40);
        const std::vector<pid_t> liar = confined.decoder.helperIds();
        const jpeg::Result next = decodeFile(second);
        QCOMPARE(int(next.status), int(jpeg::Status::Decoded));
        QVERIFY2(QColor(next.image.pixel(10, 10)).red() > 200, "drawn by the helper of another file");
        // The first file again: its own helper, which still lies about that one only.
        QCOMPARE(QColor(decodeFile(first).image.pixel(10, 10)).red(), 0x40);
        QVERIFY(std::find(liar.begin(), liar.end(), confined.decoder.helperIds().front()) != liar.end() ||
                confined.decoder.helperIds().size() > 1);
        jpeg::newFolder(dir.path() + QStringLiteral("/anderer Ordner"));
        QVERIFY(confined.decoder.waitForHelpers());
        QVERIFY2(QColor(decodeFile(first).image.pixel(10, 10)).red() > 200, "a served helper outlived its folder");
    }

    // A helper that keeps something back after its answer (a memfd: memory outside its address
    // space limit) is retired at once, not kept waiting for its file to be asked for again.
    void aHelperThatKeepsSomethingBackIsRetired() {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-hoard"));
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        testing::writeJpeg(small, QSize(64, 48));
        ConfinedDecoder::Options options{helper};
        options.helpers = 1;
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        QVERIFY(confined.decoder.waitForHelpers());
        const std::vector<pid_t> hoarder = confined.decoder.helperIds();
        QCOMPARE(int(hoarder.size()), 1);
        QCOMPARE(int(decodeFile(small).status), int(jpeg::Status::Decoded)); // its pixels are right
        QTRY_VERIFY_WITH_TIMEOUT(::kill(hoarder.front(), 0) != 0, 2000);
    }

    // A helper carries the decoding libraries and no toolkit: every helper's private memory is
    // the viewer's too, and a toolkit's relocations and the libraries it pulls in (ICU, the GL
    // dispatch, D-Bus) cost each helper a megabyte and more, after a decode as before it.
    void helpersMapNoToolkit() {
        Installed confined({kHelper});
        QVERIFY(confined.decoder.waitForHelpers());
        jpeg::Request request;
        request.averagedTo = QSize(300, 200);
        QCOMPARE(int(decodeFile(m_photo, request).status), int(jpeg::Status::Decoded));
        const std::vector<pid_t> helpers = confined.decoder.helperIds();
        QVERIFY(!helpers.empty());
        for (const pid_t pid : helpers) {
            QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
            QVERIFY(maps.open(QIODevice::ReadOnly));
            const QByteArray mapped = maps.readAll();
            QVERIFY(mapped.contains("libjpeg"));
            for (const char* library : {"libQt6", "libicu", "libGLdispatch", "libdbus", "libglib"})
                QVERIFY2(!mapped.contains(library), library);
        }
    }

    // The helpers run in namespaces of their own, in an empty root, without the viewer's
    // variables, in /, behind their filter.
    void fenceAroundTheHelpers() {
        Installed confined({kHelper});
        QVERIFY(confined.decoder.waitForHelpers());
        QVERIFY2(confined.decoder.inNamespaces(), "bubblewrap (package bubblewrap) is not used");
        const std::vector<pid_t> helpers = confined.decoder.helperIds();
        QCOMPARE(int(helpers.size()), 2);
        for (const pid_t pid : helpers) {
            const QString proc = QStringLiteral("/proc/%1/").arg(pid);
            for (const char* ns : {"user", "mnt", "pid", "net", "ipc"})
                QVERIFY2(QFile::symLinkTarget(proc + QStringLiteral("ns/") + QLatin1String(ns)) !=
                             QFile::symLinkTarget(QStringLiteral("/proc/self/ns/") + QLatin1String(ns)),
                         ns);
            QFile environment(proc + QStringLiteral("environ"));
            QVERIFY(environment.open(QIODevice::ReadOnly));
            // Only what the helper is given on purpose (its allocator's tunables) and bubblewrap's PWD.
            const QList<QByteArray> variables = environment.readAll().split('\0');
            for (const QByteArray& variable : variables)
                QVERIFY2(variable.isEmpty() || variable == "PWD=/" ||
                             variable == "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
                         variable.constData());
            QCOMPARE(QDir(proc + QStringLiteral("cwd")).canonicalPath(),
                     QDir(proc + QStringLiteral("root")).canonicalPath());
            QVERIFY(!QFile::exists(proc + QStringLiteral("root/etc/passwd")));
            QVERIFY(!QFile::exists(proc + QStringLiteral("root") + QDir::homePath()));
            QVERIFY(!QFile::exists(proc + QStringLiteral("root") + m_photo));
            QFile status(proc + QStringLiteral("status"));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QByteArray facts = status.readAll();
            QVERIFY(facts.contains("Seccomp:\t2"));
            // No capability, not even inside its own namespaces (where root would keep all of them).
            for (const char* set : {"CapInh:\t", "CapPrm:\t", "CapEff:\t", "CapBnd:\t", "CapAmb:\t"})
                QVERIFY2(facts.contains(QByteArray(set) + "0000000000000000"), set);
        }
        // Bubblewrap around them gets no variables at all: the allocator's tunables are the
        // helper's (given to bubblewrap, they put its own small heap in a 2 MiB huge page).
        for (const pid_t pid : confined.decoder.processIds()) {
            if (std::find(helpers.begin(), helpers.end(), pid) != helpers.end())
                continue;
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            QVERIFY(environment.open(QIODevice::ReadOnly));
            QCOMPARE(environment.readAll(), QByteArray());
        }
        jpeg::Request request;
        request.denominator = 8;
        QCOMPARE(int(decodeFile(m_photo, request).status), int(jpeg::Status::Decoded));
    }

    // A helper that lies: what it says is refused, the file is unreadable, the viewer lives on
    // without a descriptor more, the helper is replaced and the next file decodes.
    void believesNothing_data() {
        QTest::addColumn<QString>("lie");
        QTest::addColumn<bool>("rows");
        QTest::newRow("pixels still mapped for writing") << "still-mapped" << false;
        QTest::newRow("pixels the viewer cannot seal") << "sealed-against-seals" << false;
        QTest::newRow("the picture file as pixels") << "not-memfd" << false;
        QTest::newRow("pixels in a memfd of its own") << "own-memfd" << false;
        QTest::newRow("memfd too short for the picture") << "short-memfd" << false;
        QTest::newRow("another size than asked") << "wrong-size" << false;
        QTest::newRow("stride that overflows") << "overflow-stride" << false;
        QTest::newRow("answer to another task") << "other-task" << false;
        QTest::newRow("done without pixels") << "facts-only" << false;
        QTest::newRow("silence") << "silence" << false;
        QTest::newRow("garbage") << "garbage" << false;
        QTest::newRow("descriptor flood") << "descriptor-flood" << false;
        QTest::newRow("too few rows") << "short-rows" << true;
        QTest::newRow("too many rows") << "long-rows" << true;
        QTest::newRow("endless rows") << "endless-rows" << true;
        QTest::newRow("dripping rows") << "dripping-rows" << true;
    }
    void believesNothing() {
        QFETCH(QString, lie);
        QFETCH(bool, rows);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-") + lie);
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(64, 48)), small));
        const int descriptors = openDescriptors();
        {
            ConfinedDecoder::Options options{helper};
            options.helpers = 1;
            options.deadlineMs = 1000;
            options.fence = ConfinedDecoder::Fence::FilterOnly;
            Installed confined(options);
            QVERIFY(confined.decoder.waitForHelpers()); // the liar is up: those started later are real
            struct Counter final : jpeg::RowSink {
                int rows = 0;
                bool begin(const jpeg::Header&) override { return true; }
                bool row(const QRgb*) override { return ++rows <= 48; }
            } counter;
            jpeg::Request request;
            if (rows)
                request.rows = &counter;
            QElapsedTimer clock;
            clock.start();
            const jpeg::Result lied = decodeFile(small, request);
            QVERIFY(lied.status != jpeg::Status::Decoded);
            QVERIFY(lied.image.isNull());
            QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(confined.decoder.isReady());
            const jpeg::Result next = decodeFile(small);
            QCOMPARE(int(next.status), int(jpeg::Status::Decoded));
            QCOMPARE(next.image.size(), QSize(64, 48));
        }
        QCOMPARE(openDescriptors(), descriptors);
    }

    // A save whose helper drips its rows stops when it is cancelled (the window closes), writes
    // nothing and leaves the file it would have replaced as it was.
    void saveWaitingOnAHelperCanBeCancelled() {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-always-dripping-rows"));
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(64, 48)), small));
        const QString target = dir.filePath(QStringLiteral("ziel.png"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(8, 8)), target)); // there before
        const auto contents = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = contents(target);
        QVERIFY(!before.isEmpty());
        QVERIFY(QFile(helper + QStringLiteral(".lied")).open(QIODevice::WriteOnly)); // the first helpers are real
        ConfinedDecoder::Options options{helper};
        options.helpers = 1;
        options.deadlineMs = 60000;
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        const Picture picture = Picture::fromFile(small, QSize(64, 48)); // decoded by the real helper
        QFile::remove(helper + QStringLiteral(".lied"));
        QVERIFY(confined.decoder.waitForHelpers()); // the spares too
        killAndWait(confined.decoder.helperIds());  // the next helper lies
        std::atomic<bool> cancel = false;
        std::thread closing([&] {
            QThread::msleep(500);
            cancel = true;
        });
        QElapsedTimer clock;
        clock.start();
        picture.saveToFile(target, &cancel);
        closing.join();
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(contents(target), before);
    }

    // A helper that attaches descriptors to its answers (which carry none) leaves none of them open
    // in the viewer, whether it answers a decode or a save's rows: otherwise every picture would
    // cost descriptors until no helper can start.
    void extraDescriptorsAreClosed_data() {
        QTest::addColumn<QString>("lie");
        QTest::addColumn<bool>("rows");
        QTest::newRow("decode") << "extra-descriptors" << false;
        QTest::newRow("rows") << "extra-descriptors" << true;
        QTest::newRow("cancelled unasked, with its pixels") << "cancelled-with-pixels" << false;
    }
    void extraDescriptorsAreClosed() {
        QFETCH(QString, lie);
        QFETCH(bool, rows);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-") + lie);
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(64, 48)), small));
        const int descriptors = openDescriptors();
        {
            ConfinedDecoder::Options options{helper};
            options.helpers = 1;
            options.fence = ConfinedDecoder::Fence::FilterOnly;
            Installed confined(options);
            struct Counter final : jpeg::RowSink {
                bool begin(const jpeg::Header&) override { return true; }
                bool row(const QRgb*) override { return true; }
            } counter;
            jpeg::Request request;
            if (rows)
                request.rows = &counter;
            (void)decodeFile(small, request);
        }
        QCOMPARE(openDescriptors(), descriptors);
    }

    // Save-as believes no helper: a save ends written, or with its message. A helper that says
    // "cancelled" unasked, or sends the rows of a picture of another size than the one shown,
    // writes nothing and leaves the file it would have replaced as it was.
    void saveBelievesNoHelper_data() {
        QTest::addColumn<QString>("lie");
        QTest::addColumn<QString>("target");
        QTest::newRow("cancelled, rows") << "cancelled"
                                         << "ziel.png";
        QTest::newRow("cancelled, whole picture") << "cancelled"
                                                  << "ziel.xpm";
        QTest::newRow("rows of another size") << "other-size-rows"
                                              << "ziel.png";
    }
    void saveBelievesNoHelper() {
        QFETCH(QString, lie);
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-always-") + lie);
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(64, 48)), small));
        const QString path = dir.filePath(target);
        testing::writeBytes(path, "vorher");
        QVERIFY(QFile(helper + QStringLiteral(".lied")).open(QIODevice::WriteOnly)); // the first helpers are real
        ConfinedDecoder::Options options{helper};
        options.helpers = 1;
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        const Picture picture = Picture::fromFile(small, QSize(64, 48)); // decoded by a real helper
        QFile::remove(helper + QStringLiteral(".lied"));
        QVERIFY(confined.decoder.waitForHelpers());
        killAndWait(confined.decoder.helperIds()); // every helper from now on lies
        std::atomic<bool> cancel = false;
        bool refused = false;
        try {
            picture.saveToFile(path, &cancel);
        } catch (const Error& error) {
            refused = error.message().contains(QStringLiteral("klein.jpg"));
        }
        QVERIFY(refused);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("vorher"));
    }

    // A helper whose answers disagree with each other (a decode of another orientation than the
    // header it gave, a first paint where every pixel was asked for) makes its file unreadable at
    // once: the picture is not decoded again and again.
    void answersThatDisagree_data() {
        QTest::addColumn<QString>("lie");
        QTest::newRow("another orientation") << "turned";
        QTest::newRow("a first paint for a settled decode") << "always-a-first-paint";
    }
    void answersThatDisagree() {
        QFETCH(QString, lie);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-always-") + lie);
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        testing::writeJpeg(small, QSize(64, 48));
        ConfinedDecoder::Options options{helper};
        options.helpers = 1;
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        Picture::Decode settled{QSize(800, 600)};
        settled.settled = true;
        QVERIFY_THROWS_EXCEPTION(Error, Picture::fromFile(small, settled));
    }

    // Quitting while a lost helper is being replaced signals only processes the decoder started
    // and has not reaped, and starts nothing once it has begun.
    void quitDuringReplacement() {
        std::mutex lock;
        std::vector<pid_t> signalled;
        ConfinedDecoder::Options options{kHelper};
        options.signal = [&](pid_t pid, int number) {
            const std::lock_guard guard(lock);
            signalled.push_back(pid);
            return ::kill(pid, number);
        };
        auto decoder = std::make_unique<ConfinedDecoder>(options);
        jpeg::installDecoder(decoder.get());
        QVERIFY(decoder->waitForHelpers());
        std::vector<pid_t> started = decoder->processIds();
        for (const pid_t pid : decoder->helperIds())
            ::kill(pid, SIGKILL);
        QThread::msleep(50);
        std::atomic<bool> stop = false;
        std::thread decoding([&] {
            jpeg::Request request;
            request.denominator = 8;
            while (!stop)
                (void)decodeFile(m_photo, request);
        });
        std::thread watching([&] { // every process it starts, while it may
            while (!stop) {
                for (const pid_t pid : decoder->processIds())
                    if (std::find(started.begin(), started.end(), pid) == started.end()) {
                        const std::lock_guard guard(lock);
                        started.push_back(pid);
                    }
                QThread::usleep(200);
            }
        });
        QThread::msleep(30);
        decoder->shutDown();
        QTRY_VERIFY_WITH_TIMEOUT(decoder->processIds().empty(), 2000); // reaped by the decodes they served
        QThread::msleep(100);
        QVERIFY(decoder->processIds().empty()); // nothing started after
        stop = true;
        decoding.join();
        watching.join();
        jpeg::installDecoder(nullptr);
        decoder.reset();
        const std::lock_guard guard(lock);
        QVERIFY(!signalled.empty());
        for (const pid_t pid : signalled) {
            QVERIFY2(pid > 0, qPrintable(QString::number(pid)));
            QVERIFY2(std::find(started.begin(), started.end(), pid) != started.end(), qPrintable(QString::number(pid)));
        }
    }

    // The helpers run confined, and hand back what the process itself decodes.
    void sameAsInProcess_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<QSize>("averagedTo");
        QTest::newRow("baseline, 1/8") << "foto" << 8 << QSize();
        QTest::newRow("progressive, first scans") << "progressiv" << 8 << QSize();
        QTest::newRow("settled") << "foto" << 1 << QSize(800, 533);
    }
    void sameAsInProcess() {
        QFETCH(QString, which);
        QFETCH(int, denominator);
        QFETCH(QSize, averagedTo);
        const QString file = which == QLatin1String("foto") ? m_photo : m_progressive;
        jpeg::Request request;
        request.denominator = denominator;
        request.averagedTo = averagedTo;
        request.preview = true;
        const jpeg::Result here = decodeFile(file, request);
        Installed confined({kHelper});
        const jpeg::Result there = decodeFile(file, request);
        QVERIFY2(confined.decoder.isReady(), qPrintable(confined.decoder.whyNot()));
        bool seen = false;
        for (const pid_t pid : confined.decoder.helperIds()) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QByteArray text = status.readAll();
            seen = seen || text.contains("Seccomp:\t2"); // the one that has run a task
        }
        QVERIFY(seen);
        QCOMPARE(int(there.status), int(jpeg::Status::Decoded));
        QCOMPARE(there.header.stored, here.header.stored);
        QCOMPARE(there.preview, here.preview);
        QCOMPARE(there.image, here.image);
        files::ReadOnlyFile input;
        QVERIFY(input.open(file));
        QCOMPARE(jpeg::readHeader(input).header.stored, QSize(6000, 4000));
    }

    // Photos of every kind decode in the helpers exactly as in the process: colour profiles (v2 and
    // v4, RGB, grey and CMYK, broken ones), grey and CMYK pictures, every chroma subsampling,
    // progressive files, restart markers and all eight orientations, at every kind of request, and
    // for a screen with a colour profile of its own (the helper is told it with the task).
    void everyKindOfPhotoDecodesConfined_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        const auto add = [](const QString& source, const QByteArray& bytes) {
            for (const char* kind :
                 {"header", "1/1", "1/2 first scans", "1/8", "averaged", "averaged, Adobe RGB screen"})
                QTest::newRow(qPrintable(source + QStringLiteral(" — ") + QLatin1String(kind)))
                    << bytes << QString::fromLatin1(kind);
        };
        for (const jpeg::Variant& variant : jpeg::variants())
            add(QString::fromStdString(variant.name), QByteArray::fromStdString(variant.bytes));
        // Real profiles as cameras and editors write them (Ghostscript's, ICC version 2 and 4).
        const QString profiles = QStringLiteral("/usr/share/color/icc/ghostscript/");
        const auto profile = [&](const char* name) {
            QFile file(profiles + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        };
        const std::string adobe = profile("a98.icc"), psRgb = profile("ps_rgb.icc");
        const std::string grey = profile("sgray.icc"), cmyk = profile("default_cmyk.icc");
        QVERIFY2(!adobe.empty() && !psRgb.empty() && !grey.empty() && !cmyk.empty(),
                 "Ghostscript's profiles (libgs-common) are missing");
        add(QStringLiteral("Adobe RGB v2, 4:2:0"),
            QByteArray::fromStdString(jpeg::makeJpeg(300, 200, 3, 2, 2, adobe, 1, false, 0)));
        add(QStringLiteral("RGB v4, progressive, turned"),
            QByteArray::fromStdString(jpeg::makeJpeg(200, 300, 3, 2, 2, psRgb, 6, true, 0)));
        add(QStringLiteral("grey v2"), QByteArray::fromStdString(jpeg::makeJpeg(120, 90, 1, 1, 1, grey, 1, false, 0)));
        add(QStringLiteral("CMYK v2"), QByteArray::fromStdString(jpeg::makeJpeg(120, 90, 4, 1, 1, cmyk, 1, false, 0)));
        // Debian's wallpapers, photos with embedded profiles.
        for (const char* name :
             {"Kite/contents/images/1280x800.jpg", "Path/contents/images/1280x800.jpg",
              "ColorfulCups/contents/images/2560x1600.jpg", "OneStandsOut/contents/images/1280x800.jpg"}) {
            QFile file(QStringLiteral("/usr/share/wallpapers/") + QLatin1String(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), name);
            add(QString::fromLatin1(name).section(QLatin1Char('/'), 0, 0), file.readAll());
        }
    }
    void everyKindOfPhotoDecodesConfined() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QVERIFY(!bytes.isEmpty());
        const QString path = m_dir.filePath(QStringLiteral("variante.jpg"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        jpeg::Request request;
        request.denominator = kind == QLatin1String("1/2 first scans") ? 2 : kind == QLatin1String("1/8") ? 8 : 1;
        request.preview = kind == QLatin1String("1/2 first scans");
        const auto decodeBoth = [&](auto decodeOne) {
            const auto here = decodeOne();
            if (!m_corpusDecoder) { // one pair of helpers for the whole table
                m_corpusDecoder = std::make_unique<ConfinedDecoder>(ConfinedDecoder::Options{kHelper});
                QVERIFY(m_corpusDecoder->waitForHelpers());
            }
            ConfinedDecoder* confined = m_corpusDecoder.get();
            jpeg::installDecoder(confined);
            const auto there = decodeOne();
            jpeg::installDecoder(nullptr);
            QVERIFY2(confined->isReady(), qPrintable(confined->whyNot()));
            QCOMPARE(int(there.status), int(here.status));
            QCOMPARE(int(there.status), int(jpeg::Status::Decoded));
            QCOMPARE(there.header.stored, here.header.stored);
            QCOMPARE(there.header.orientation, here.header.orientation);
            QCOMPARE(there.image.colorSpace().isValid(), here.image.colorSpace().isValid());
            QCOMPARE(there.image.convertToFormat(QImage::Format_RGB32),
                     here.image.convertToFormat(QImage::Format_RGB32));
        };
        if (kind == QLatin1String("header")) {
            decodeBoth([&] {
                files::ReadOnlyFile input;
                if (!input.open(path))
                    qFatal("cannot open %s", qPrintable(path));
                return jpeg::readHeader(input);
            });
            return;
        }
        if (kind.startsWith(QLatin1String("averaged"))) {
            if (kind.endsWith(QLatin1String("screen"))) {
                QFile screen(QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc"));
                QVERIFY(screen.open(QIODevice::ReadOnly));
                request.screenProfile = screen.readAll();
            }
            files::ReadOnlyFile input;
            QVERIFY(input.open(path));
            const QSize upright = jpeg::readHeaderHere(input).header.upright();
            request.averagedTo = upright.scaled(QSize(37, 37), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        }
        decodeBoth([&] { return decodeFile(path, request); });
    }

    // Save-as to another format takes its rows from a helper too.
    void savedRowsComeFromAHelper() {
        Installed confined({kHelper});
        const QString small = m_dir.filePath(QStringLiteral("klein.jpg"));
        QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(640, 480)), small));
        const Picture picture = Picture::fromFile(small, QSize(200, 150));
        const QString saved = m_dir.filePath(QStringLiteral("klein.png"));
        picture.saveToFile(saved);
        const double quality = testing::psnr(QImage(saved).convertToFormat(QImage::Format_RGB32),
                                             QImage(small).convertToFormat(QImage::Format_RGB32));
        QVERIFY2(quality >= 40, qPrintable(QString::number(quality)));
    }

    // A helper that dies, overruns its room, hangs past the deadline or is stuck while the program
    // ends: that file is unreadable, the next one decodes, and nothing is left behind.
    void lostHelpers_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("killed") << "killed";
        QTest::newRow("address space") << "address space";
        QTest::newRow("deadline") << "deadline";
    }
    void lostHelpers() {
        QFETCH(QString, fault);
        const int descriptors = openDescriptors();
        ConfinedDecoder::Options options{kHelper};
        if (fault == QLatin1String("address space"))
            options.addressSpaceMiB = 48; // the progressive photo's coefficients alone take 72 MiB
        if (fault == QLatin1String("deadline"))
            options.deadlineMs = 300;
        {
            Installed confined(options);
            QVERIFY(confined.decoder.waitForHelpers());
            // Those stopped only: a spare started since is killed neither (the next decode may get it).
            const std::vector<pid_t> stopped =
                fault == QLatin1String("address space") ? std::vector<pid_t>() : confined.decoder.helperIds();
            for (const pid_t pid : stopped)
                ::kill(pid, SIGSTOP); // hangs from the start
            std::thread killer;
            if (fault == QLatin1String("killed"))
                killer = std::thread([&] {
                    QThread::msleep(200);
                    killAndWait(stopped);
                });
            QElapsedTimer clock;
            clock.start();
            jpeg::Request request;
            request.denominator = 8;
            const jpeg::Result lost = decodeFile(m_progressive, request);
            if (killer.joinable())
                killer.join();
            QVERIFY(lost.status != jpeg::Status::Decoded);
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

            const QString small = m_dir.filePath(QStringLiteral("danach.jpg"));
            QVERIFY(testing::saveJpeg(testing::cameraLikePhoto(QSize(320, 240)), small));
            for (const pid_t pid : confined.decoder.helperIds())
                ::kill(pid, SIGCONT);
            QCOMPARE(int(decodeFile(small).status), int(jpeg::Status::Decoded));
            QVERIFY(confined.decoder.waitForHelpers()); // the lost one is replaced behind the decode
            QVERIFY(confined.decoder.helperIds().size() >= 2);
        }
        QCOMPARE(openDescriptors(), descriptors);
    }

    // Helpers that ended while they waited for work (killed from outside) are replaced before the
    // next file is given to them: that file decodes.
    void helpersLostWhileIdle() {
        Installed confined({kHelper});
        QVERIFY(confined.decoder.waitForHelpers());
        for (const pid_t pid : confined.decoder.helperIds())
            ::kill(pid, SIGKILL);
        QThread::msleep(50);
        jpeg::Request request;
        request.denominator = 8;
        QCOMPARE(int(decodeFile(m_photo, request).status), int(jpeg::Status::Decoded));
        QVERIFY(confined.decoder.waitForHelpers());
        QVERIFY(confined.decoder.helperIds().size() >= 2);
    }

    // The system counts descriptors passed over sockets and not yet taken per user, against the
    // sender's own limit: other programs of the user with many in flight (a client that does not
    // read what its display server sends) must not make the helpers' answers fail.
    void decodesWhileTheUsersOtherDescriptorsAreInFlight() {
        Installed confined({kHelper});
        QVERIFY(confined.decoder.waitForHelpers());
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        for (int i = 0; i < 64; ++i) {
            const char byte = 'x';
            QCOMPARE(decoding::sendWith(ends[0], &byte, 1, ends[1]), ssize_t(1)); // never received
        }
        jpeg::Request request;
        request.denominator = 8;
        const jpeg::Result first = decodeFile(m_photo, request);
        const jpeg::Result settled = decodeFile(m_progressive);
        ::close(ends[0]);
        ::close(ends[1]);
        QCOMPARE(int(first.status), int(jpeg::Status::Decoded));
        QCOMPARE(int(settled.status), int(jpeg::Status::Decoded));
        QVERIFY(!settled.image.isNull());
    }

    // Keys held over photos: decodes cancelled while their helpers are busy with them (here for
    // 1.9 s, whatever they are told: a helper looks for a cancel only between its file's chunks,
    // and a progressive photo's last pass reads none) do not hold up the picture the user stops
    // on, even when they hold every place there is for a helper.
    void theEntryStoppedOnDoesNotWaitForCancelledDecodes() {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("lie-always-slow-large"));
        QVERIFY(QFile::link(QStringLiteral(BILDREIGEN_LYING_HELPER), helper));
        const QString small = dir.filePath(QStringLiteral("klein.jpg"));
        testing::writeJpeg(small, QSize(64, 48));
        ConfinedDecoder::Options options{helper};
        options.fence = ConfinedDecoder::Fence::FilterOnly;
        Installed confined(options);
        QVERIFY(confined.decoder.waitForHelpers());
        std::atomic<bool> cancelled = false;
        std::vector<std::thread> passedOver;
        for (const QString& large : {m_photo, m_progressive, m_photo, m_progressive})
            passedOver.emplace_back([&, large] {
                jpeg::Request request;
                request.cancelled = &cancelled;
                (void)decodeFile(large, request);
            });
        QThread::msleep(300); // every place taken by a helper at work
        QElapsedTimer clock;
        clock.start();
        cancelled = true;
        const jpeg::Result stoppedOn = decodeFile(small);
        const qint64 waited = clock.elapsed();
        for (std::thread& decode : passedOver)
            decode.join();
        QCOMPARE(int(stoppedOn.status), int(jpeg::Status::Decoded));
        QVERIFY2(waited < 1000, qPrintable(QStringLiteral("%1 ms").arg(waited)));
    }

    // Ending the program while a helper is stuck in a decode takes no time.
    void endsAtOnceWhileAHelperIsStuck() {
        auto* decoder = new ConfinedDecoder({kHelper});
        jpeg::installDecoder(decoder);
        QVERIFY(decoder->waitForHelpers());
        for (const pid_t pid : decoder->helperIds())
            ::kill(pid, SIGSTOP);
        jpeg::Status status = jpeg::Status::Decoded;
        std::thread decoding([&] { status = decodeFile(m_photo).status; });
        QThread::msleep(100);
        QElapsedTimer clock;
        clock.start();
        decoder->shutDown();
        decoding.join();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(status != jpeg::Status::Decoded);
        jpeg::installDecoder(nullptr);
        delete decoder;
    }

    // In the window: the entry whose helper is killed says "Falsches Bildformat!", the next one
    // shows. (The next one is no neighbour of the killed one: a neighbour decoded ahead may have
    // been handed to one of the killed helpers as well, and is then unreadable too.)
    void windowAfterAKilledHelper() {
        const QString folder = m_dir.filePath(QStringLiteral("ordner"));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 5; ++i)
            testing::writeJpeg(folder + QStringLiteral("/bild-%1.jpg").arg(i), QSize(64 + i, 48));
        Installed confined({kHelper});
        QVERIFY(confined.decoder.waitForHelpers());
        testing::Window w;
        w.chooseFolder(folder);
        QCOMPARE(w.shown(), QSize(64, 48));
        QVERIFY(confined.decoder.waitForHelpers()); // every helper ready, and stopped below
        const std::vector<pid_t> stopped = confined.decoder.helperIds();
        for (const pid_t pid : stopped)
            ::kill(pid, SIGSTOP);
        std::thread killer([&] { // those stopped only: helpers started since serve other entries
            QThread::msleep(300);
            killAndWait(stopped); // gone before the window hears of it
        });
        w.clickEntry(2); // not prepared: only the neighbours of the first entry are
        killer.join();
        QTRY_COMPARE(w.dialogs.texts("message"), QStringList{QStringLiteral("Falsches Bildformat!")});
        w.clickEntry(4);
        QCOMPARE(w.shown(), QSize(68, 48));
    }
};

QTEST_MAIN(TestConfined)
#include "tst_confined.moc"
