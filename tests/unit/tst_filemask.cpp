/*
 * Checks which file names a wildcard mask accepts. Each row gives a mask, a name and the expected
 * answer, and one test function builds a FileMask from the row and asks it. The rows together fix
 * the rule: the mask must cover the whole name, a star takes a run of characters that may be
 * empty, a question mark takes exactly one, and other characters stand for themselves without
 * regard to case.
 */
#include "core/filemask.h"

#include <QTest>

using bildreigen::FileMask;

class TestFileMask : public QObject {
    Q_OBJECT

private slots:
    void matches_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        // The folder scan's own mask.
        QTest::newRow("jpg") << "*.jpg"
                             << "a.jpg" << true;
        QTest::newRow("upper-case extension") << "*.jpg"
                                              << "B.JPG" << true;
        QTest::newRow("png is not jpg") << "*.jpg"
                                        << "c.png" << false;
        QTest::newRow("jpeg is not jpg") << "*.jpg"
                                         << "c.jpeg" << false;
        QTest::newRow("extension must end the name") << "*.jpg"
                                                     << "c.jpg.txt" << false;
        // The star also takes a leading dot, unlike in a shell, where such names need the dot
        // written out.
        QTest::newRow("dot-file") << "*.jpg"
                                  << ".hidden.jpg" << true;
        // Here the star takes an empty run.
        QTest::newRow("bare extension") << "*.jpg"
                                        << ".jpg" << true;
        QTest::newRow("blank in name") << "*.jpg"
                                       << "Urlaub 1.jpg" << true;
        // Search masks: "*" + text + "*.jpg".
        QTest::newRow("search text, any case") << "*urlaub*.jpg"
                                               << "Urlaub_2019.JPG" << true;
        QTest::newRow("search text in the middle") << "*urlaub*.jpg"
                                                   << "mein-urlaub.jpg" << true;
        QTest::newRow("search text, other extension") << "*urlaub*.jpg"
                                                      << "urlaub.png" << false;
        QTest::newRow("search text missing") << "*urlaub*.jpg"
                                             << "ferien.jpg" << false;
        // The name holds "jpg" only once, and the extension needs it, so nothing is left for the
        // search text.
        QTest::newRow("text must precede the extension") << "*jpg*.jpg"
                                                         << "haus.jpg" << false;
        QTest::newRow("text before the extension") << "*jpg*.jpg"
                                                   << "jpg-export.jpg" << true;
        QTest::newRow("leading blank kept") << "* haus*.jpg"
                                            << "mein haus.jpg" << true;
        QTest::newRow("leading blank required") << "* haus*.jpg"
                                                << "haus.jpg" << false;
        QTest::newRow("? is one character") << "*a?c*.jpg"
                                            << "xabc.jpg" << true;
        QTest::newRow("? matches a dash") << "*a?c*.jpg"
                                          << "a-c.jpg" << true;
        // After the only "a", the question mark would use up the "c" that the mask asks for next.
        QTest::newRow("? is not zero characters") << "*a?c*.jpg"
                                                  << "ac.jpg" << false;
        QTest::newRow("empty search text") << "**.jpg"
                                           << "anything.jpg" << true;
        // Letters beyond ASCII fold too; other characters are literal.
        QTest::newRow("umlaut folds") << "*ÄPFEL*.jpg"
                                      << "äpfel.jpg" << true;
        // Folding here does not turn one sharp s into two letters, as full Unicode case folding
        // would.
        QTest::newRow("sharp s stays itself") << "*strasse*.jpg"
                                              << "straße.jpg" << false;
        // In a shell, [a] is a set that matches "a"; here the name would need the brackets
        // themselves.
        QTest::newRow("bracket is literal") << "*[a]*.jpg"
                                            << "a.jpg" << false;
        QTest::newRow("bracket matches itself") << "*[a]*.jpg"
                                                << "x[a].jpg" << true;
        QTest::newRow("slash is literal") << "*../x*.jpg"
                                          << "x.jpg" << false;
        // The C++ literal stands for the mask *\*.jpg, so the name would have to contain a
        // backslash.
        QTest::newRow("backslash is literal") << "*\\*.jpg"
                                              << "a.jpg" << false;
        // These four UTF-8 bytes are one code point but two QChars. A question mark that took a
        // single QChar would leave half of the pair in front of ".jpg".
        QTest::newRow("astral character as one ?") << "?.jpg" << QString::fromUtf8("\xF0\x9F\x93\xB7.jpg") << true;
        // The text "aab" fails at the first and second "a", where a third "a" follows instead of
        // "b", and fits only from the third. The star must therefore be able to take more after a
        // partial match.
        QTest::newRow("backtracking over repeated text") << "*aab*.jpg"
                                                         << "aaaab.jpg" << true;
        // Without a star, nothing in the mask can take up the characters of the name.
        QTest::newRow("empty mask matches empty name only") << ""
                                                            << "a.jpg" << false;
    }
    void matches() {
        QFETCH(QString, mask);
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(FileMask(mask).matches(name), expected);
    }
};

QTEST_APPLESS_MAIN(TestFileMask)
#include "tst_filemask.moc"
