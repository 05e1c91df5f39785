/*
 * Feeds byte counts to kilobyteDigits and compares the text it returns; QtTest runs kilobytes()
 * once for each row that kilobytes_data() adds.
 */
#include "core/sizecaption.h"

#include <QTest>

class TestSizeCaption : public QObject {
    Q_OBJECT

private slots:
    // Bytes / 1024, halves to the even neighbour, plain digits.
    void kilobytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("digits");
        QTest::newRow("0") << qint64(0) << "0";
        QTest::newRow("511") << qint64(511) << "0";
        QTest::newRow("512: half goes to even 0") << qint64(512) << "0";
        QTest::newRow("513") << qint64(513) << "1";
        QTest::newRow("1536: half goes to even 2") << qint64(1536) << "2";
        // 2.5 goes down to 2 while 1.5 above goes up to 2; rounding halves up would give 3 here.
        QTest::newRow("2560: half goes to even 2") << qint64(2560) << "2";
        QTest::newRow("2561") << qint64(2561) << "3";
        QTest::newRow("3584: half goes to even 4") << qint64(3584) << "4";
        QTest::newRow("1048576: no separator") << qint64(1048576) << "1024";
        QTest::newRow("10000000") << qint64(10000000) << "9766";
        QTest::newRow("file gone (-1)") << qint64(-1) << "0";
        // The cast on the first factor makes the whole product 64-bit; 2^33 would overflow a
        // 32-bit int.
        QTest::newRow("8 GiB") << qint64(8) * 1024 * 1024 * 1024 << "8388608";
    }
    void kilobytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, digits);
        QCOMPARE(bildreigen::kilobyteDigits(bytes), digits);
    }
};

// Runs without an application object, so no row may depend on one.
QTEST_APPLESS_MAIN(TestSizeCaption)
#include "tst_sizecaption.moc"
