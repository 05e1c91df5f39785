/*
 * Checks the arithmetic that decides how large a picture is drawn inside a box. Table rows feed
 * fittedSize, and the same rows go through drawnSize with both mode flags set, so the two
 * functions are held to one result. A sweep then compares the rule with QSize::scaled, and a
 * second table covers the other flag combinations. Qt Test pairs a test with its rows by the _data
 * suffix, and the column names must match those fetched.
 */
#include "core/drawingrule.h"

#include <QTest>

using bildreigen::DrawMode;
using bildreigen::drawnSize;
using bildreigen::fittedSize;

class TestDrawingRule : public QObject {
    Q_OBJECT

private slots:
    // Expected sizes worked out by hand: width first, then height, both divisions truncating.
    void fitted_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("4:3 exactly fills") << QSize(1600, 1200) << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("small picture grows") << QSize(400, 300) << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("3:2 landscape") << QSize(3000, 2000) << QSize(800, 600) << QSize(800, 533);
        QTest::newRow("portrait against left edge") << QSize(1000, 2000) << QSize(800, 600) << QSize(300, 600);
        // At full width the height would be about 800, more than 600, so the height is the limit:
        // 600 * 999 / 1000 is 599.4, cut to 599.
        QTest::newRow("both divisions truncate") << QSize(999, 1000) << QSize(800, 600) << QSize(599, 600);
        QTest::newRow("zoomed box 500 wide") << QSize(1600, 1200) << QSize(500, 600) << QSize(500, 375);
        QTest::newRow("zoom floor 200") << QSize(3000, 2000) << QSize(200, 600) << QSize(200, 133);
        // 600 * 1 / 10000 is 0.06, so the width becomes 0; it is not raised to one pixel.
        QTest::newRow("1 x 10000 collapses to width 0") << QSize(1, 10000) << QSize(800, 600) << QSize(0, 600);
        QTest::newRow("10000 x 1 collapses to height 0") << QSize(10000, 1) << QSize(800, 600) << QSize(800, 0);
        QTest::newRow("large view box") << QSize(1920, 1080) << QSize(1770, 930) << QSize(1653, 930);
        QTest::newRow("empty picture") << QSize(0, 0) << QSize(800, 600) << QSize(0, 0);
        // One zero side leaves no ratio to scale by, so the width of 300 comes out as 0 too.
        QTest::newRow("zero height picture") << QSize(300, 0) << QSize(800, 600) << QSize(0, 0);
        // 65500 * 65500 is 4,290,250,000, more than a signed 32-bit int holds.
        QTest::newRow("huge picture, no overflow") << QSize(65500, 65500) << QSize(1770, 930) << QSize(930, 930);
    }
    void fitted() {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, expected);
        QCOMPARE(fittedSize(picture, box), expected);
        QCOMPARE(drawnSize(picture, box, DrawMode{true, true}), expected);
    }

    // The rule agrees with Qt's own aspect-keeping scale wherever neither side truncates.
    void agreesWithQtWhereExact() {
        for (int w = 100; w <= 4000; w += 300)
            for (int h = 100; h <= 4000; h += 300) {
                const QSize box(800, 600);
                const QSize rule = fittedSize(QSize(w, h), box);
                const QSize qt = QSize(w, h).scaled(box, Qt::KeepAspectRatio);
                // One pixel of difference on either side is accepted; the message names the
                // picture size that failed.
                QVERIFY2(qAbs(rule.width() - qt.width()) <= 1 && qAbs(rule.height() - qt.height()) <= 1,
                         qPrintable(QStringLiteral("%1x%2").arg(w).arg(h)));
                // The box itself has no such tolerance: a result one pixel too large fails.
                QVERIFY(rule.width() <= box.width() && rule.height() <= box.height());
            }
    }

    void otherModes_data() {
        QTest::addColumn<bool>("stretch");
        QTest::addColumn<bool>("proportional");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("neither: natural size") << false << false << QSize(3000, 2000);
        // The proportional flag has an effect only together with stretch, so the picture keeps its
        // size even though it exceeds the box.
        QTest::newRow("proportional alone: natural size") << false << true << QSize(3000, 2000);
        QTest::newRow("stretch alone: whole box") << true << false << QSize(800, 600);
    }
    void otherModes() {
        QFETCH(bool, stretch);
        QFETCH(bool, proportional);
        QFETCH(QSize, expected);
        QCOMPARE(drawnSize(QSize(3000, 2000), QSize(800, 600), DrawMode{stretch, proportional}), expected);
    }
};

QTEST_APPLESS_MAIN(TestDrawingRule)
#include "tst_drawingrule.moc"
