// The picture loader: priorities, cancellation, reuse and staleness, driven by a decode function
// the test holds back and releases, never by sleeping.

#include "core/errors.h"
#include "core/pictureloader.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>

using namespace bildreigen;

namespace {

// A decode function that records what it was asked for and, while closed, waits to be released.
class Gate {
public:
    // The loader does not wait for a decode that hangs: one may still be leaving this gate when a test
    // ends, and the gate waits for it.
    ~Gate() {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_inside == 0; });
    }
    PictureLoader::DecodeFunction function() {
        return [this](const QString& path, const Picture::Decode& decode) {
            {
                std::unique_lock lock(m_lock);
                ++m_inside;
                m_started.append(QFileInfo(path).fileName());
                m_changed.notify_all();
                while (m_closed && !decode.cancelled->load()) // the decoder, too, looks at the flag as it goes
                    m_changed.wait_for(lock, std::chrono::milliseconds(10));
                if (decode.cancelled->load())
                    m_cancelled.append(QFileInfo(path).fileName());
                --m_inside;
                m_changed.notify_all();
            }
            if (QFileInfo(path).fileName().startsWith(QLatin1String("kaputt")))
                throw Error(QStringLiteral("kaputt"));
            return Picture::fromFile(path, decode);
        };
    }
    void open() {
        const std::lock_guard lock(m_lock);
        m_closed = false;
        m_changed.notify_all();
    }
    void close() {
        const std::lock_guard lock(m_lock);
        m_closed = true;
    }
    // Waits until `count` decodes have started.
    bool waitForStarted(qsizetype count) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_started.size() >= count; });
    }
    QStringList started() {
        const std::lock_guard lock(m_lock);
        return m_started;
    }
    // Waits until the decode of `name` has seen its cancellation flag set.
    bool waitForCancelled(const QString& name) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_cancelled.contains(name); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    QStringList m_started;
    QStringList m_cancelled;
    bool m_closed = true;
    int m_inside = 0;
};

// Decodes as the loader would, except that a file named haengt* does not return until released,
// whatever its flag says: an open or a read on a share that stopped answering.
class Stall {
public:
    ~Stall() {
        std::unique_lock lock(m_lock);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_inside == 0; });
    }
    PictureLoader::DecodeFunction function() {
        return [this](const QString& path, const Picture::Decode& decode) {
            if (QFileInfo(path).fileName().startsWith(QLatin1String("haengt"))) {
                std::unique_lock lock(m_lock);
                ++m_inside;
                m_entered.append(QFileInfo(path).fileName());
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_released; });
                --m_inside;
                m_changed.notify_all();
                throw Error(QStringLiteral("spät"));
            }
            return Picture::fromFile(path, decode);
        };
    }
    bool entered(const QString& name) {
        const std::lock_guard lock(m_lock);
        return m_entered.contains(name);
    }
    int inside() {
        const std::lock_guard lock(m_lock);
        return m_inside;
    }
    void release() {
        const std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    QStringList m_entered;
    bool m_released = false;
    int m_inside = 0;
};

// The loader's decoding threads in this process.
int decodingThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == PictureLoader::kDecodeThreadName)
            ++count;
    }
    return count;
}

} // namespace

class TestLoader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "kaputt.jpg"})
            testing::writeJpeg(file(QString::fromLatin1(name)), QSize(400, 300));
    }

    // With one thread busy (a.jpg), waiting requests run by priority: current, next, previous,
    // settle; a queued request asked for again at a higher priority moves up.
    void queueOrder_data() {
        QTest::addColumn<QStringList>("requests"); // "name priority", after a.jpg started
        QTest::addColumn<QStringList>("order");
        QTest::newRow("by priority") << QStringList{"b.jpg 1", "c.jpg 2", "d.jpg 3"}
                                     << QStringList{"a.jpg", "d.jpg", "c.jpg", "b.jpg"};
        QTest::newRow("settling last") << QStringList{"b.jpg 0", "c.jpg 1"} << QStringList{"a.jpg", "c.jpg", "b.jpg"};
        QTest::newRow("asked again, moved up")
            << QStringList{"b.jpg 1", "c.jpg 2", "b.jpg 3"} << QStringList{"a.jpg", "b.jpg", "c.jpg"};
    }
    void queueOrder() {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, order);
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(1));
        for (const QString& request : requests) {
            const auto priority = PictureLoader::Priority(request.section(QLatin1Char(' '), 1).toInt());
            loader.request(file(request.section(QLatin1Char(' '), 0, 0)), QSize(800, 600), priority,
                           priority == PictureLoader::Priority::Settle);
        }
        gate.open();
        loader.waitForIdle();
        QCOMPARE(gate.started(), order);
    }

    // A queued request that is no longer wanted never runs; a running one is told to stop and
    // its result never arrives.
    void droppedRequestsAreCancelled() {
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        QSignalSpy decoded(&loader, &PictureLoader::decoded);
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(1));
        loader.request(file("b.jpg"), QSize(800, 600), PictureLoader::Priority::Next);
        QCOMPARE(loader.pending(), 2);
        loader.retainOnly({});
        QCOMPARE(loader.pending(), 1); // a.jpg's cancelled decode holds its thread until it stops
        QVERIFY(!loader.isLoading(file("a.jpg"), QSize(800, 600)));
        gate.open(); // a.jpg's decode sees its cancellation
        loader.waitForIdle();
        QTest::qWait(50);
        QCOMPARE(gate.started(), QStringList{"a.jpg"});
        QCOMPARE(decoded.count(), 0);
        QVERIFY(!loader.held(file("a.jpg"), QSize(800, 600)));
    }

    // A decode held at the gate that nobody wants any more is told so through its flag: it ends
    // although the gate never opens.
    void cancelledDecodeSeesItsFlag() {
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(1));
        loader.retainOnly({});
        QVERIFY(gate.waitForCancelled(QStringLiteral("a.jpg")));
    }

    // A settle that holds the only thread gives way to a user's step, and runs again afterwards.
    void settleGivesWayToAUsersStep() {
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(80, 60), PictureLoader::Priority::Settle, true);
        QVERIFY(gate.waitForStarted(1));
        loader.request(file("b.jpg"), QSize(80, 60), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForCancelled(QStringLiteral("a.jpg")));
        QVERIFY(gate.waitForStarted(2));
        QCOMPARE(gate.started().at(1), QStringLiteral("b.jpg"));
        gate.open();
        loader.waitForIdle();
        QCOMPARE(gate.started(), (QStringList{"a.jpg", "b.jpg", "a.jpg"}));
        const auto settled = loader.held(file("a.jpg"), QSize(80, 60));
        QVERIFY(settled && settled->settled);
    }

    // Decoding ahead waits for a thread rather than stop a settle under way: the sharp picture on
    // the screen comes first.
    void settleKeepsItsThreadFromDecodingAhead() {
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(80, 60), PictureLoader::Priority::Settle, true);
        QVERIFY(gate.waitForStarted(1));
        loader.request(file("b.jpg"), QSize(80, 60), PictureLoader::Priority::Next);
        loader.request(file("c.jpg"), QSize(80, 60), PictureLoader::Priority::Previous);
        gate.open();
        loader.waitForIdle();
        QCOMPARE(gate.started(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        QVERIFY(loader.held(file("a.jpg"), QSize(80, 60))->settled);
    }

    // The screen's colours changed while a decode was on its way: its pixels are the old colours',
    // so the file is decoded once more before anything is held.
    void decodeOnItsWayWhenColoursChangeIsDoneAgain() {
        Gate gate;
        PictureLoader loader(1);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(80, 60), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(1));
        loader.forgetHeld();
        gate.open();
        loader.waitForIdle();
        QCOMPARE(gate.started(), (QStringList{"a.jpg", "a.jpg"}));
        QVERIFY(loader.held(file("a.jpg"), QSize(80, 60)));
    }

    // Two views showing one file at two sizes: each request keeps its own rendering, and neither
    // cancels the other.
    void viewsDoNotCancelEachOther() {
        Gate gate;
        PictureLoader loader(2);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(80, 60), PictureLoader::Priority::Current);
        loader.request(file("a.jpg"), QSize(400, 300), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(2));
        QVERIFY(loader.isLoading(file("a.jpg"), QSize(80, 60)));
        QVERIFY(loader.isLoading(file("a.jpg"), QSize(400, 300)));
        gate.open();
        loader.waitForIdle();
        QCOMPARE(loader.held(file("a.jpg"), QSize(80, 60))->rendering.size(), QSize(80, 60));
        QCOMPARE(loader.held(file("a.jpg"), QSize(400, 300))->rendering.size(), QSize(400, 300));
    }

    // The cache stays within its bounds however many sizes are asked for.
    void cacheIsBounded() {
        PictureLoader loader;
        for (int w = 40; w < 40 + 3 * PictureLoader::kMaxEntries; ++w)
            loader.request(file("a.jpg"), QSize(w, 30), PictureLoader::Priority::Current);
        loader.waitForIdle();
        QVERIFY(loader.heldCount() <= PictureLoader::kMaxEntries);
        QVERIFY(loader.heldBytes() <= PictureLoader::kMaxBytes);
        QVERIFY(loader.held(file("a.jpg"), QSize(39 + 3 * PictureLoader::kMaxEntries, 30)));
    }

    // A result that arrives for a request replaced meanwhile is dropped; the new one counts.
    void replacedRequestsResultIsIgnored() {
        Gate gate;
        PictureLoader loader(2);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(100, 75), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(1));
        loader.request(file("a.jpg"), QSize(400, 300), PictureLoader::Priority::Current);
        QVERIFY(gate.waitForStarted(2));
        gate.open();
        loader.waitForIdle();
        const auto ready = loader.held(file("a.jpg"), QSize(400, 300));
        QVERIFY(ready);
        QCOMPARE(ready->picture.image().size(), QSize(400, 300));
    }

    // A held decode is rendered again for any box it covers, without decoding the file again; each
    // box gets a rendering of its own.
    void coveringDecodeIsReused() {
        Gate gate;
        gate.open();
        PictureLoader loader;
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        loader.waitForIdle();
        loader.request(file("a.jpg"), QSize(390, 600), PictureLoader::Priority::Current);
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Next);
        loader.waitForIdle();
        QCOMPARE(gate.started().size(), 1);
        const auto ready = loader.held(file("a.jpg"), QSize(390, 600));
        QVERIFY(ready);
        QCOMPARE(ready->rendering.size(), QSize(390, 292)); // made for its own box
        QCOMPARE(loader.held(file("a.jpg"), QSize(800, 600))->rendering.size(), QSize(800, 600));
    }

    // A rendering of pixels already held (a zoom step) never waits for a decode: with every
    // decoding thread held up, it still arrives, for the size the view asks for last.
    void renderingsHaveALaneOfTheirOwn() {
        Gate gate;
        gate.open();
        PictureLoader loader(2);
        loader.setDecodeFunction(gate.function());
        loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        loader.waitForIdle();
        gate.close();
        loader.request(file("b.jpg"), QSize(800, 600), PictureLoader::Priority::Next);
        loader.request(file("c.jpg"), QSize(800, 600), PictureLoader::Priority::Previous);
        QVERIFY(gate.waitForStarted(3));
        loader.request(file("a.jpg"), QSize(390, 600), PictureLoader::Priority::Current);
        loader.withdraw(file("a.jpg"), QSize(390, 600)); // the view moved on to the next size
        loader.request(file("a.jpg"), QSize(380, 600), PictureLoader::Priority::Current);
        QTRY_VERIFY_WITH_TIMEOUT(loader.holds(file("a.jpg"), QSize(380, 600)), 5000);
        QCOMPARE(loader.held(file("a.jpg"), QSize(380, 600))->rendering.size(), QSize(380, 285));
        QCOMPARE(gate.started().size(), 3); // nothing decoded again
        gate.open();
        loader.waitForIdle();
    }

    // Pixels held for one box are not rendered for a view of another size once their file is gone:
    // the file is looked at first, and its decode fails.
    void heldPixelsOfAGoneFileAreNotShown() {
        PictureLoader loader;
        const QString gone = file("weg.jpg");
        testing::writeJpeg(gone, QSize(400, 300));
        loader.request(gone, QSize(400, 300), PictureLoader::Priority::Current, true); // every pixel
        loader.waitForIdle();
        QVERIFY(loader.held(gone, QSize(400, 300)));
        QVERIFY(QFile::remove(gone));
        loader.request(gone, QSize(200, 150), PictureLoader::Priority::Current);
        loader.waitForIdle();
        QVERIFY_THROWS_EXCEPTION(Error, loader.held(gone, QSize(200, 150)));
    }

    // A file changed after it was decoded is decoded again once a view shows it; its look at the
    // file happens on the loader's thread, so the old result stays held until then.
    void changedFileIsDecodedAgain() {
        PictureLoader loader;
        const QString changing = file("wechsel.jpg");
        testing::writeJpeg(changing, QSize(400, 300));
        loader.request(changing, QSize(800, 600), PictureLoader::Priority::Next);
        loader.waitForIdle();
        QVERIFY(loader.held(changing, QSize(800, 600)));
        QSignalSpy decoded(&loader, &PictureLoader::decoded);
        loader.request(changing, QSize(800, 600), PictureLoader::Priority::Current); // shown: looked at
        loader.waitForIdle();
        QCOMPARE(decoded.count(), 1); // unchanged: the held one is the file's
        testing::writeJpeg(changing, QSize(333, 222));
        // Asked for ahead, the held picture does; what is held is given without reading the file.
        loader.request(changing, QSize(800, 600), PictureLoader::Priority::Next);
        QCOMPARE(loader.pending(), 0);
        QCOMPARE(loader.held(changing, QSize(800, 600))->picture.size(), QSize(400, 300));
        // A view showing it has the file looked at again on a thread: changed, it is decoded anew.
        loader.request(changing, QSize(800, 600), PictureLoader::Priority::Current);
        QCOMPARE(loader.held(changing, QSize(800, 600))->picture.size(), QSize(400, 300));
        loader.waitForIdle();
        QCOMPARE(decoded.count(), 2);
        QCOMPARE(loader.held(changing, QSize(800, 600))->picture.size(), QSize(333, 222));
    }

    // A file rewritten in place with the same size and its old modification time (as copy tools
    // that keep times do) is seen as changed: decoded again, and the old picture no longer saves.
    void rewriteKeepingSizeAndTimeIsSeen() {
        const QString changing = file("gleich.jpg");
        QByteArray red, blue;
        for (auto [bytes, colour] : {std::pair{&red, QColor(Qt::red)}, std::pair{&blue, QColor(Qt::blue)}}) {
            QBuffer buffer(bytes);
            buffer.open(QIODevice::WriteOnly);
            QImage image(400, 300, QImage::Format_RGB32);
            image.fill(colour);
            image.save(&buffer, "JPEG");
        }
        // Equal sizes: bytes after the end marker are never read.
        const qsizetype size = qMax(red.size(), blue.size());
        red.append(QByteArray(size - red.size(), '\0'));
        blue.append(QByteArray(size - blue.size(), '\0'));
        testing::writeBytes(changing, red);

        PictureLoader loader;
        loader.request(changing, QSize(80, 60), PictureLoader::Priority::Current);
        loader.waitForIdle();
        const auto before = loader.held(changing, QSize(80, 60));
        QVERIFY(before);
        QVERIFY(before->rendering.pixelColor(40, 30).red() > 200);

        struct stat old {};
        QCOMPARE(::stat(QFile::encodeName(changing).constData(), &old), 0);
        QTest::qWait(20); // a later change time, on any file system's clock
        {
            QFile rewrite(changing); // the same file: truncated and written again
            QVERIFY(rewrite.open(QIODevice::WriteOnly | QIODevice::ExistingOnly));
            QCOMPARE(rewrite.write(blue), blue.size());
        }
        const timespec times[2] = {old.st_atim, old.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(changing).constData(), times, 0), 0);
        struct stat now {};
        QCOMPARE(::stat(QFile::encodeName(changing).constData(), &now), 0);
        QCOMPARE(now.st_ino, old.st_ino);
        QCOMPARE(now.st_size, old.st_size);
        QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);

        QVERIFY_THROWS_EXCEPTION(Error, before->picture.saveToFile(file("kopie.jpg")));
        QVERIFY(!QFile::exists(file("kopie.jpg")));
        loader.request(changing, QSize(80, 60), PictureLoader::Priority::Current);
        loader.waitForIdle();
        QVERIFY(loader.held(changing, QSize(80, 60))->rendering.pixelColor(40, 30).blue() > 200);
    }

    // A failure is kept and raised when the picture is asked for, while the file is unchanged.
    void failureIsRaisedWhenAskedFor() {
        Gate gate;
        gate.open();
        PictureLoader loader;
        loader.setDecodeFunction(gate.function());
        loader.request(file("kaputt.jpg"), QSize(800, 600), PictureLoader::Priority::Next);
        loader.waitForIdle();
        QVERIFY_THROWS_EXCEPTION(Error, loader.held(file("kaputt.jpg"), QSize(800, 600)));
        loader.request(file("kaputt.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
        loader.waitForIdle();
        QCOMPARE(gate.started().size(), 1); // it would fail the same way again
    }

    // Results taken on the loader's thread the moment they are posted, while the pool thread is
    // still returning from the decode: every one arrives whole. The ThreadSanitizer stage checks
    // that nothing the loader's thread changes is still touched by the pool thread.
    void resultsTakenAsSoonAsPosted() {
        PictureLoader loader(2);
        QSignalSpy decoded(&loader, &PictureLoader::decoded);
        for (int i = 0; i < 300; ++i) {
            const QString name = file(i % 2 ? QStringLiteral("a.jpg") : QStringLiteral("b.jpg"));
            loader.retainOnly({});
            loader.request(name, QSize(80, 60), PictureLoader::Priority::Current);
            QElapsedTimer clock;
            clock.start();
            while (decoded.size() <= i && clock.elapsed() < 5000)
                QCoreApplication::sendPostedEvents(&loader, QEvent::MetaCall);
            QCOMPARE(decoded.size(), i + 1);
            const auto ready = loader.held(name, QSize(80, 60));
            QVERIFY(ready);
            QCOMPARE(ready->rendering.size(), QSize(80, 60));
        }
    }

    // Decodes that never return hold both threads: once nobody wants them, threads of their own
    // take their place and the other pictures decode; however many get stuck, no more threads than
    // the cap are started; what the stuck ones return late is dropped, and the spare threads end.
    void stuckDecodesGiveWay() {
        // The threads are counted by name: those of the tests before, which end a moment after
        // their loader, are gone first.
        QTRY_COMPARE_WITH_TIMEOUT(decodingThreads(), 0, 10000);
        Stall stall;
        PictureLoader loader(2);
        loader.setDecodeFunction(stall.function());
        QSignalSpy decoded(&loader, &PictureLoader::decoded);
        const QSize box(800, 600);
        QTRY_COMPARE(decodingThreads(), 2);
        loader.request(file("haengt-0.jpg"), box, PictureLoader::Priority::Current);
        loader.request(file("haengt-1.jpg"), box, PictureLoader::Priority::Next);
        QTRY_VERIFY(stall.entered(QStringLiteral("haengt-0.jpg")) && stall.entered(QStringLiteral("haengt-1.jpg")));
        loader.retainOnly({}); // the user steps on
        loader.request(file("a.jpg"), box, PictureLoader::Priority::Current);
        QTRY_VERIFY_WITH_TIMEOUT(loader.holds(file("a.jpg"), box), 5000);
        QVERIFY(loader.held(file("a.jpg"), box));

        // One dead file after another: the stuck ones are replaced up to the cap.
        for (int i = 2; i < 2 + PictureLoader::kMaxSpareThreads; ++i) {
            const QString name = QStringLiteral("haengt-%1.jpg").arg(i);
            loader.request(file(name), box, PictureLoader::Priority::Current);
            QTRY_VERIFY(stall.entered(name)); // the watch runs in this thread's event loop
            loader.retainOnly({});
        }
        QTest::qWait(3 * PictureLoader::kStuckAfterMs); // time enough to start more, were there no cap
        QCOMPARE(stall.inside(), 2 + PictureLoader::kMaxSpareThreads);
        QCOMPARE(decodingThreads(), 2 + PictureLoader::kMaxSpareThreads);

        stall.release();
        QTRY_COMPARE_WITH_TIMEOUT(decodingThreads(), 2, 5000);
        QTest::qWait(50);
        QCOMPARE(decoded.count(), 1); // a.jpg's, none of the late ones
        QCOMPARE(loader.pending(), 0);
    }

    // The loader's end never waits for a decode that nobody wants any more.
    void endingStopsRunningDecodes() {
        Gate gate;
        {
            PictureLoader loader(2);
            loader.setDecodeFunction(gate.function());
            loader.request(file("a.jpg"), QSize(800, 600), PictureLoader::Priority::Current);
            loader.request(file("b.jpg"), QSize(800, 600), PictureLoader::Priority::Next);
            QVERIFY(gate.waitForStarted(2));
        }
        // Both decodes were told to stop by the loader's end: the gate lets a decode go only then.
        QVERIFY(gate.waitForCancelled(QStringLiteral("a.jpg")));
        QVERIFY(gate.waitForCancelled(QStringLiteral("b.jpg")));
    }

    // Pixel work goes on in Qt's shared thread pool, which ends with the process: a rendering
    // under way when the loader ends is finished before the loader's end returns, so nothing is
    // left working on pixels while the process winds down.
    void endingWaitsForARenderingUnderWay() {
        const QString large = file("gross.jpg");
        testing::writeJpeg(large, QSize(4000, 3000));
        std::mutex lock;
        std::condition_variable changed;
        std::optional<Picture> kept; // the decoded pixels, shared with the job while it renders them
        {
            PictureLoader loader(1);
            loader.setDecodeFunction([&](const QString& path, const Picture::Decode&) {
                Picture picture = Picture::fromFile(path); // every pixel, to be rendered for the box
                const std::lock_guard guard(lock);
                kept = picture;
                changed.notify_all();
                return picture;
            });
            loader.request(large, QSize(800, 600), PictureLoader::Priority::Current);
            std::unique_lock wait(lock);
            QVERIFY(changed.wait_for(wait, std::chrono::seconds(20), [&] { return kept.has_value(); }));
        }
        const std::lock_guard guard(lock);
        QVERIFY2(kept->image().isDetached(), "the loader's job still held the pixels after the loader was gone");
    }
};

QTEST_MAIN(TestLoader)
#include "tst_loader.moc"
