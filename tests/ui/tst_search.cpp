/*
 * Drives the main window's search field and its button against small JPEG files on disk and
 * compares the list, the labels and the picture box with what the text must match. The pictures
 * are written once for the whole run, while each test builds a Window of its own, so no result
 * carries over. Choosing a folder changes the process's current directory, which outlives a
 * Window; a guard is therefore renewed around each test. Enter and the button have a helper each,
 * because they differ in what they do to the folder label.
 */
#include "support/fixtures.h"
#include "support/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testing::Window;

namespace {
// Kept in the order the list shows, which ignores case: Urlaub_2019.JPG stands between
// mein-urlaub.jpg and xabc.jpg. Tests compare the whole list with it, so a new name must go in at
// its sorted place, and one containing "urlaub" would also change the counts expected further
// down.
const QStringList kAllPictures{"a-c.jpg",       "ferien.jpg",      "haus.jpg",        "jpg-export.jpg",
                               "mein haus.jpg", "mein-urlaub.jpg", "Urlaub_2019.JPG", "xabc.jpg"};
} // namespace

class TestSearch : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_folder;
    // Optional, so that init() and cleanup() can give it the lifetime of a single test instead of
    // that of the test object.
    std::optional<testing::CurrentDirectoryGuard> m_cwd;

    static QLineEdit* field(const Window& w) { return w.control<QLineEdit>("SuchFeld"); }
    static void searchByEnter(const Window& w, const QString& text) {
        field(w)->setText(text);
        QTest::keyClick(field(w), Qt::Key_Return);
    }
    static void searchByButton(const Window& w, const QString& text) {
        field(w)->setText(text);
        w.click("Suchen");
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("Bilder"));
        QDir().mkpath(m_folder + QStringLiteral("/unter"));
        for (const QString& name : kAllPictures)
            testing::writeJpeg(m_folder + QLatin1Char('/') + name, QSize(16, 12));
        // Matches "urlaub" by name but not by extension, so it must be missing from the results
        // for that text.
        testing::writeBytes(m_folder + QStringLiteral("/urlaub.png"), "png");
        // A picture in a subfolder is never found, whatever the text says.
        testing::writeJpeg(m_folder + QStringLiteral("/unter/urlaub-unten.jpg"), QSize(16, 12));
    }
    // Qt Test runs this before each test function and each data row, and cleanup() after it, also
    // when the test failed.
    void init() { m_cwd.emplace(); }
    void cleanup() { m_cwd.reset(); }

    void narrowsTheList_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("urlaub, any case") << "urlaub" << QStringList{"mein-urlaub.jpg", "Urlaub_2019.JPG"};
        // The extension is in each of these names, so counting it as a match would return the
        // whole folder.
        QTest::newRow("jpg must precede the extension") << "jpg" << QStringList{"jpg-export.jpg"};
        QTest::newRow("leading blank kept") << " haus" << QStringList{"mein haus.jpg"};
        QTest::newRow("? is one character") << "a?c" << QStringList{"a-c.jpg", "xabc.jpg"};
        QTest::newRow("empty text: whole folder") << "" << kAllPictures;
        QTest::newRow("no match") << "nichts" << QStringList{};
        // unter/urlaub-unten.jpg exists, so a slash taken as part of a path would find it.
        QTest::newRow("slash reaches no other folder") << "unter/urlaub" << QStringList{};
        QTest::newRow("dot-dot reaches no other folder") << "../Bilder" << QStringList{};
    }
    void narrowsTheList() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // A new window for each way of searching, so the second round cannot pass on the result of
        // the first.
        for (bool byEnter : {true, false}) {
            Window w;
            w.chooseFolder(m_folder);
            byEnter ? searchByEnter(w, text) : searchByButton(w, text);
            QCOMPARE(w.list()->entries(), expected);
            // Both sides are resolved, because the temporary folder may itself be reached through
            // a symbolic link.
            QCOMPARE(QDir::current().canonicalPath(), QDir(m_folder).canonicalPath());
            QCOMPARE(w.caption("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + m_folder);
            QCOMPARE(field(w)->text(), text);
            if (expected.isEmpty()) {
                QVERIFY(w.visible("KeineBilder"));
                QVERIFY(!w.visible("AnzeigeOrdner"));
                QVERIFY(!w.visible("StartBildreigen"));
                QVERIFY(w.box()->picture().isEmpty());
                QCOMPARE(w.form.pictureNames(), QStringList()); // the names are the list's
            } else {
                QCOMPARE(w.list()->itemIndex(), 0);
                QCOMPARE(w.box()->size(), QSize(800, 600));
                QCOMPARE(w.box()->picture().size(), QSize(16, 12));
                // The three lists are parallel again.
                QCOMPARE(w.form.pictureNames(), expected);
                // Checked before the loop: QCOMPARE leaves the test on a mismatch, so the index
                // below stays within picturePaths().
                QCOMPARE(w.form.picturePaths().size(), expected.size());
                for (int i = 0; i < expected.size(); ++i)
                    QCOMPARE(w.form.picturePaths()[i], m_folder + QLatin1Char('/') + expected[i]);
            }
            QVERIFY(w.dialogs.texts("message").isEmpty());
        }
    }

    // Before any folder is chosen, the search covers the start directory; only Enter names it.
    void onlyEnterSetsTheFolderLabel_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter") << true;
        QTest::newRow("button") << false;
    }
    void onlyEnterSetsTheFolderLabel() {
        QFETCH(bool, byEnter);
        // Set before the window is built, since no folder is chosen here and the search has to
        // find its pictures in the start directory.
        QDir::setCurrent(m_folder);
        Window w;
        byEnter ? searchByEnter(w, QStringLiteral("urlaub")) : searchByButton(w, QStringLiteral("urlaub"));
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.caption("AnzeigeOrdner"), byEnter ? QDir::currentPath() : QString());
    }

    // Typing scans nothing; Enter scans and still reaches the field.
    void onlyEnterScans() {
        Window w;
        w.chooseFolder(m_folder);
        // Counts the signal to show that the window handles the key without keeping it from the
        // field.
        QSignalSpy returned(field(w), &QLineEdit::returnPressed);
        field(w)->setFocus();
        QTest::keyClicks(field(w), QStringLiteral("urlaub"));
        QCOMPARE(field(w)->text(), QStringLiteral("urlaub"));
        QCOMPARE(w.list()->count(), kAllPictures.size());
        QTest::keyClick(field(w), Qt::Key_Enter); // the keypad's Enter counts too
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(returned.count(), 1);
    }

    // Every click searches, also with the same text; an empty search restores the folder.
    void buttonSearchesEveryTime() {
        Window w;
        w.chooseFolder(m_folder);
        searchByButton(w, QStringLiteral("urlaub"));
        // Moves off the first entry; otherwise the index would be 0 whether or not the second
        // click searched again.
        w.session.setCurrent(1);
        w.click("Suchen");
        QCOMPARE(w.list()->itemIndex(), 0);
        searchByEnter(w, QString());
        QCOMPARE(w.list()->entries(), kAllPictures);
    }

    // An empty result hides the folder label for good; a later Enter search still sets its text.
    void folderLabelStaysHiddenAfterAnEmptyResult() {
        Window w;
        w.chooseFolder(m_folder);
        searchByEnter(w, QStringLiteral("nichts"));
        QVERIFY(!w.visible("AnzeigeOrdner"));
        w.chooseFolder(m_folder + QStringLiteral("/unter"));
        searchByEnter(w, QStringLiteral("urlaub"));
        QCOMPARE(w.list()->entries(), QStringList{"urlaub-unten.jpg"});
        QCOMPARE(w.caption("AnzeigeOrdner"), m_folder + QStringLiteral("/unter"));
        QVERIFY(!w.visible("AnzeigeOrdner"));
    }

    // The folder is named as it was chosen, also where that name is a symbolic link: a search by
    // Enter (and the save's new listing) shows the same path the folder button showed, never where
    // the link leads.
    void theFolderKeepsTheNameItWasChosenBy() {
        const QString link = m_root.filePath(QStringLiteral("Verknüpfung"));
        QVERIFY(QFile::link(m_folder, link));
        Window w;
        w.chooseFolder(link);
        QCOMPARE(w.caption("AnzeigeOrdner"), link);
        searchByEnter(w, QStringLiteral("urlaub"));
        QCOMPARE(w.list()->entries(), (QStringList{"mein-urlaub.jpg", "Urlaub_2019.JPG"}));
        QCOMPARE(w.caption("AnzeigeOrdner"), link);
        QCOMPARE(w.caption("SuchFeldOrdner"), QStringLiteral("Suchen in: ") + link);
        QCOMPARE(w.form.PicturePath(0), link + QStringLiteral("/mein-urlaub.jpg"));
    }

    // The start steps to entry 1 and the search goes back to entry 0 of the two matches; the tick
    // then has to move through the narrowed list, to entry 1.
    void searchKeepsTheSlideshowRunning() {
        Window w;
        w.chooseFolder(m_folder);
        w.click("StartBildreigen");
        searchByButton(w, QStringLiteral("urlaub"));
        QVERIFY(w.timer().isRunning());
        QCOMPARE(w.list()->itemIndex(), 0);
        w.timer().deliverTick();
        QCOMPARE(w.list()->itemIndex(), 1);
    }
};

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
