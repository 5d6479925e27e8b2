/*
 * Checks the text that meter_bar returns for a peak level, from silence to the largest 16-bit
 * sample, and that a negative peak returns no text. QTest runs each test slot once for every row
 * of the _data slot that shares its name. A row carries the level and, for the bounds test, the
 * expected length.
 */
#include "meter_bar.h"

#include <QTest>

using namespace kelmora;

class tst_meter_bar : public QObject {
    Q_OBJECT
private slots:
    void length_at_range_bounds_data();
    void length_at_range_bounds();
    void negative_peak_gives_no_bar_data();
    void negative_peak_gives_no_bar();
};

// Expected lengths from the meter's range table: both bounds of a range are
// inside it, so each pair of rows pins one edge between two ranges.
void tst_meter_bar::length_at_range_bounds_data()
{
    QTest::addColumn<int>("vol");
    QTest::addColumn<int>("length");
    QTest::newRow("silence 0") << 0 << 1;
    QTest::newRow("top of first range 10") << 10 << 1;
    QTest::newRow("bottom of second range 11") << 11 << 2;
    QTest::newRow("top of second range 20") << 20 << 2;
    QTest::newRow("bottom of 4-range 21") << 21 << 4;
    QTest::newRow("top of 18-range 600") << 600 << 18;
    QTest::newRow("bottom of 20-range 601") << 601 << 20;
    QTest::newRow("top of 32-range 3999") << 3999 << 32;
    QTest::newRow("loudest range starts 4000") << 4000 << 34;
    QTest::newRow("largest sample 32767") << 32767 << 34;
}

void tst_meter_bar::length_at_range_bounds()
{
    QFETCH(int, vol);
    QFETCH(int, length);
    const std::optional<std::string> bar = meter_bar(vol);
    // Has to precede the dereference: QVERIFY leaves the slot when the optional is empty, and *bar
    // would then be undefined.
    QVERIFY(bar);
    QCOMPARE(*bar, std::string(length, '#'));
}

void tst_meter_bar::negative_peak_gives_no_bar_data()
{
    QTest::addColumn<int>("vol");
    QTest::newRow("just below silence -1") << -1;
    QTest::newRow("smallest sample -32768") << -32768;
}

void tst_meter_bar::negative_peak_gives_no_bar()
{
    QFETCH(int, vol);
    // An optional holding an empty string would fail here.
    QVERIFY(!meter_bar(vol));
}

QTEST_APPLESS_MAIN(tst_meter_bar)
#include "tst_meter_bar.moc"
