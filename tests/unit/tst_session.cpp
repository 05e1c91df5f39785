// The session without any window: the listings it takes, the paths of the listed names, the entry
// shown after a deletion, and what is decoded ahead around the shown entry.
#include "core/errors.h"
#include "core/picture.h"
#include "core/session.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

using namespace bildreigen;

namespace {

// Which files the loader decoded, by their names: for showing first, and settled.
class Recorder {
public:
    PictureLoader::DecodeFunction function() {
        return [this](const QString& path, const Picture::Decode& decode) {
            {
                const std::lock_guard guard(m_lock);
                (decode.settled ? m_settled : m_fast) << QFileInfo(path).fileName();
            }
            return Picture::fromFile(path, decode);
        };
    }
    QStringList fast() const {
        const std::lock_guard guard(m_lock);
        return sorted(m_fast);
    }
    QStringList settled() const {
        const std::lock_guard guard(m_lock);
        return sorted(m_settled);
    }

private:
    static QStringList sorted(QStringList names) {
        names.sort();
        return names;
    }
    mutable std::mutex m_lock;
    QStringList m_fast, m_settled;
};

const QSize kBox(80, 60);

// `names` listed in the session's folder, as a listing that is not overtaken by another.
void list(Session& session, const QStringList& names) {
    QVERIFY(session.takeListing(session.beginListing(), session.folder(), names));
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_five; // 0.jpg to 4.jpg, 640 x 480
    const QStringList m_names{"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg"};
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // Large enough for a first decode that is not yet the settled picture.
        m_five = testing::makeFolder(m_root.path(), QStringLiteral("fuenf"), m_names,
                                     [](const QString& path, int) { testing::writeJpeg(path, QSize(640, 480)); });
    }
    void init() {
        m_cwd.emplace();
        QVERIFY(fs::setCurrentDirectory(m_five));
    }
    void cleanup() { m_cwd.reset(); }

    // An entry's path is its name in the listed folder as it was taken; its file is read through
    // the folder held open: after the folder was renamed and another made under its old path, the
    // listed file is still the one decoded, not the impostor. A position outside the list is an
    // error.
    void filesAreReadThroughTheHeldFolder() {
        const QString folder =
            testing::makeFolder(m_root.path(), QStringLiteral("wandert"), {"a.jpg", "b.jpg"},
                                [](const QString& path, int i) { testing::writeJpeg(path, QSize(320 + 80 * i, 240)); });
        const QString taken = QDir(folder).canonicalPath();
        QVERIFY(fs::setCurrentDirectory(folder));
        Session session;
        session.setFolder(files::Folder::current());
        QVERIFY(session.folder());
        QCOMPARE(session.folderPath(), taken);
        list(session, {"a.jpg", "b.jpg"});
        QCOMPARE(session.current(), -1);
        QVERIFY(fs::setCurrentDirectory(m_five)); // the current directory plays no part

        QVERIFY(QDir().rename(folder, folder + QStringLiteral("-neu")));
        QVERIFY(QDir().mkpath(folder));
        testing::writeJpeg(folder + QStringLiteral("/b.jpg"), QSize(200, 150)); // an impostor
        QCOMPARE(session.paths(), (QStringList{taken + QStringLiteral("/a.jpg"), taken + QStringLiteral("/b.jpg")}));
        QCOMPARE(session.listedFolder()->pathNow(), taken + QStringLiteral("-neu"));

        session.loader().request(session.path(1), kBox, PictureLoader::Priority::Current);
        session.loader().waitForIdle();
        const std::optional<PictureLoader::Ready> ready = session.loader().held(session.path(1), kBox);
        QVERIFY(ready);
        QCOMPARE(ready->picture.size(), QSize(400, 240));
        QCOMPARE(ready->picture.sourceStamp(), FileStamp::of(folder + QStringLiteral("-neu/b.jpg")));
        // Written again from the same file, through the folder.
        const QString copy = m_root.filePath(QStringLiteral("kopie.jpg"));
        ready->picture.saveToFile(copy);
        QCOMPARE(QImage(copy).size(), QSize(400, 240));

        QVERIFY_THROWS_EXCEPTION(Error, session.path(2));
        QVERIFY_THROWS_EXCEPTION(Error, session.path(-1));
    }

    // A deleted entry leaves the list; the one before it is shown next (the first one when the
    // first was deleted), whichever entry was shown while the user was asked.
    void removedEntryShowsTheOneBefore_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<int>("countAfter");
        QTest::newRow("the shown one") << 5 << 2 << 2 << 1 << 4;
        QTest::newRow("the shown one, first") << 5 << 0 << 0 << 0 << 4;
        QTest::newRow("the shown one, last") << 5 << 4 << 4 << 3 << 4;
        QTest::newRow("one before the shown") << 5 << 3 << 1 << 0 << 4;
        QTest::newRow("one after the shown") << 5 << 1 << 3 << 2 << 4;
        QTest::newRow("outside the list") << 5 << 1 << 7 << 1 << 5;
        QTest::newRow("the only one") << 1 << 0 << 0 << -1 << 0;
    }
    void removedEntryShowsTheOneBefore() {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, currentAfter);
        QFETCH(int, countAfter);
        Session session;
        list(session, m_names.mid(0, count));
        session.setCurrent(current);
        QCOMPARE(session.removeEntry(removed), currentAfter);
        QCOMPARE(session.current(), currentAfter);
        QCOMPARE(session.count(), countAfter);
    }

    // The slideshow steps to the entry after the current one and stops at the last; a random pick
    // reaches every entry, and none while fewer than two are listed (nor after an empty listing).
    void slideshowStepAndRandomPick_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("nothingListed");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("randomPicks");
        QTest::newRow("none current") << 5 << -1 << false << 0 << true;
        QTest::newRow("first") << 5 << 0 << false << 1 << true;
        QTest::newRow("last") << 5 << 4 << false << -1 << true;
        QTest::newRow("only one") << 1 << 0 << false << -1 << false;
        QTest::newRow("two") << 2 << 0 << false << 1 << true;
        QTest::newRow("after an empty listing") << 5 << 2 << true << -1 << false;
    }
    void slideshowStepAndRandomPick() {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(bool, nothingListed);
        QFETCH(int, step);
        QFETCH(bool, randomPicks);
        Session session;
        list(session, m_names.mid(0, count));
        session.setCurrent(current);
        if (nothingListed)
            list(session, {});
        QCOMPARE(session.slideshowStep(), step);
        session.seedRandom(1);
        QSet<int> drawn;
        for (int k = 0; k < 200; ++k)
            drawn.insert(session.randomEntry());
        if (randomPicks) {
            QCOMPARE(drawn.size(), count);
            for (int i = 0; i < count; ++i)
                QVERIFY(drawn.contains(i));
        } else {
            QCOMPARE(drawn, QSet<int>{-1});
        }
    }

    // Around the entry shown, its neighbours are decoded ahead; once nothing else waits, the next
    // one is settled too. Nothing else is read.
    // Save-as writes the picture of the current entry, or refuses: never the picture of another
    // entry that a view still shows; an empty view writes nothing; a save told to stop writes
    // nothing.
    void saveWritesOnlyTheCurrentEntrysPicture_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("shown"); // entry whose picture the view shows, -1 for none
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("written");
        QTest::newRow("the current one") << 2 << 2 << false << false << true;
        QTest::newRow("the one before") << 2 << 1 << false << true << false;
        QTest::newRow("none shown") << 2 << -1 << false << false << false;
        QTest::newRow("stopped") << 2 << 2 << true << false << false;
    }
    void saveWritesOnlyTheCurrentEntrysPicture() {
        QFETCH(int, current);
        QFETCH(int, shown);
        QFETCH(bool, stopped);
        QFETCH(bool, refused);
        QFETCH(bool, written);
        Session session;
        session.setFolder(files::Folder::current());
        list(session, m_names);
        session.setCurrent(current);
        const Picture picture = shown >= 0 ? Picture::fromFile(session.path(shown), kBox) : Picture();
        const QString target = m_root.filePath(QStringLiteral("gespeichert-%1.png").arg(QTest::currentDataTag()));
        const std::optional<std::function<void()>> save = session.saveEntry(session.path(current), picture, target);
        QCOMPARE(!save, refused);
        if (save) {
            if (stopped)
                session.stopSave();
            (*save)();
            session.stopSave(std::chrono::seconds(5)); // ended already: returns at once
        }
        QCOMPARE(QFile::exists(target), written);
        if (written)
            QCOMPARE(QImage(target).size(), picture.size()); // every pixel of the file
    }

    void decodesTheNeighboursAhead_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("fast");
        QTest::addColumn<QStringList>("settled");
        QTest::newRow("first") << 0 << QStringList{"1.jpg"} << QStringList{"1.jpg"};
        QTest::newRow("middle") << 2 << QStringList{"1.jpg", "3.jpg"} << QStringList{"3.jpg"};
        QTest::newRow("last") << 4 << QStringList{"3.jpg"} << QStringList{};
    }
    void decodesTheNeighboursAhead() {
        QFETCH(int, current);
        QFETCH(QStringList, fast);
        QFETCH(QStringList, settled);
        Session session;
        Recorder recorder;
        session.loader().setDecodeFunction(recorder.function());
        list(session, m_names);
        session.setCurrent(current);
        session.prefetch(kBox, {});
        session.loader().waitForIdle();
        session.prefetch(kBox, {}); // idle now: the next one is settled
        session.loader().waitForIdle();
        QCOMPARE(recorder.fast(), fast);
        QCOMPARE(recorder.settled(), settled);
    }

    // The file a large view was asked for is kept while it waits for its own decode, and the
    // neighbours of the entry shown are decoded ahead beside it (a large view whose file never
    // arrives, on a share that stopped answering, must not stop them for the rest of the run).
    void theLargeViewsFileIsKeptButHoldsNothingBack() {
        Session session;
        Recorder recorder;
        session.loader().setDecodeFunction(recorder.function());
        list(session, m_names);
        session.setCurrent(0);
        const QSize large(320, 240);
        session.loader().request(session.path(4), large, PictureLoader::Priority::Current);
        session.prefetch(kBox, {}, session.path(4));
        session.loader().waitForIdle();
        QCOMPARE(recorder.fast(), (QStringList{"1.jpg", "4.jpg"}));
        QVERIFY(session.loader().holds(session.path(4), large));
        session.prefetch(kBox, {}); // asked for no more: dropped
        QVERIFY(!session.loader().holds(session.path(4), large));
    }

    // A listing is taken only when no other has begun since: a slow listing that ends after a
    // newer one changes nothing. The list and the entry shown are told of each change, once.
    void aListingOvertakenIsDropped() {
        Session session;
        list(session, m_names);
        session.setCurrent(3);
        QSignalSpy listed(&session, &Session::listed);
        QSignalSpy current(&session, &Session::currentChanged);
        const std::uint64_t slow = session.beginListing();
        QCOMPARE(session.count(), 0); // emptied while the folder is read
        QCOMPARE(session.current(), -1);
        const std::uint64_t quick = session.beginListing();
        QVERIFY(session.takeListing(quick, nullptr, {"2.jpg", "3.jpg"}));
        QVERIFY(!session.takeListing(slow, nullptr, m_names));
        QCOMPARE(session.names(), (QStringList{"2.jpg", "3.jpg"}));
        QCOMPARE(session.nameModel()->stringList(), session.names());
        QCOMPARE(listed.count(), 3);
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.at(0).at(0).toInt(), -1);
        session.setCurrent(1);
        session.setCurrent(1); // no move: nothing to tell
        session.setCurrent(7); // outside the list: none
        QCOMPARE(current.count(), 3);
        QCOMPARE(current.at(1).at(0).toInt(), 1);
        QCOMPARE(current.at(2).at(0).toInt(), -1);
        QCOMPARE(session.current(), -1);
    }

    // Nothing is decoded ahead while a view waits for its picture, nor after a listing that found
    // nothing (which leaves no names).
    void nothingAheadWhileAViewWaitsOrNothingIsListed_data() {
        QTest::addColumn<bool>("viewWaits");
        QTest::newRow("a view waits") << true;
        QTest::newRow("nothing listed") << false;
    }
    void nothingAheadWhileAViewWaitsOrNothingIsListed() {
        QFETCH(bool, viewWaits);
        Session session;
        Recorder recorder;
        session.loader().setDecodeFunction(recorder.function());
        list(session, m_names);
        session.setCurrent(2);
        QList<Session::View> views;
        if (viewWaits)
            views.append({QString(), session.path(2)});
        else
            list(session, {});
        session.prefetch(kBox, views);
        session.loader().waitForIdle();
        QCOMPARE(session.loader().pending(), 0);
        QCOMPARE(recorder.fast(), QStringList());
        QCOMPARE(recorder.settled(), QStringList());
        QCOMPARE(session.names(), viewWaits ? m_names : QStringList());
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
