// The voice switch's rules, loop by loop. Expected outcomes are worked out by
// hand from the counter rules: loud loops add 2 to y, quiet loops add 2 to x,
// a keyed loop (y > s) takes 1 off y and zeroes x, a released loop (x >= a)
// takes 1 off x and zeroes y.
#include "keying_controller.h"

#include <QTest>

using kelmora::keying_controller;
using kelmora::keying_rules;
using kelmora::tick_outcome;

namespace {

constexpr double threshold = 500;

// 'L' is a loop whose peak equals the threshold (that counts as loud),
// 'Q' one just below it. Outcomes: 'K' keyed, 'R' released, '.' hold.
QString run(keying_controller &controller, const QString &loops)
{
    // One character a loop, so a mismatch shows which loop went wrong. The controller comes by
    // reference and keeps its counters, so a later call carries on where this one stopped.
    QString outcomes;
    for (const QChar loop : loops) {
        const int vol = loop == QLatin1Char('L') ? int(threshold) : int(threshold) - 1;
        switch (controller.tick(vol)) {
        case tick_outcome::keyed:
            outcomes += QLatin1Char('K');
            break;
        case tick_outcome::released:
            outcomes += QLatin1Char('R');
            break;
        case tick_outcome::hold:
            outcomes += QLatin1Char('.');
            break;
        }
    }
    return outcomes;
}

} // namespace

// Feeds peaks to a controller and compares outcomes and counters. Each row and slot builds its own
// controller, so no counts carry over between them.
class tst_keying_controller : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void counters_grow_by_one_a_loop_while_settled();
    void counters_do_not_wrap_from_the_largest_start_values();
    void force_released_makes_the_next_run_earn_the_send_delay();
    void negative_threshold_keys_on_silence();
};

void tst_keying_controller::sequences_data()
{
    // QTest checks at run time that row values have exactly the column's type, hence 4.0 for
    // double and 0LL for qint64. String literals are stored as QString.
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("a");
    QTest::addColumn<qint64>("x");
    QTest::addColumn<qint64>("y");
    QTest::addColumn<QString>("loops");
    QTest::addColumn<QString>("outcomes");

    QTest::newRow("s=4 keys on the third loud loop") << 4.0 << 4.0 << 0LL << 0LL << "LLL"
                                                     << "..K";
    QTest::newRow("s=0 keys on the first loud loop") << 0.0 << 4.0 << 0LL << 0LL << "L"
                                                     << "K";
    QTest::newRow("s=1 keys on the first loud loop") << 1.0 << 4.0 << 0LL << 0LL << "L"
                                                     << "K";
    QTest::newRow("s=2 keys on the second loud loop") << 2.0 << 4.0 << 0LL << 0LL << "LL"
                                                      << ".K";
    // Counting up from 0, y reaches only even values before it keys, so s = 2.5 acts like s = 2: 2
    // holds and 4 keys.
    QTest::newRow("s=2.5 keys on the second loud loop") << 2.5 << 4.0 << 0LL << 0LL << "LL"
                                                        << ".K";
    QTest::newRow("a=0 releases on the first quiet loop") << 0.0 << 0.0 << 0LL << 0LL << "LQ"
                                                          << "KR";
    QTest::newRow("a=1 releases on the first quiet loop") << 0.0 << 1.0 << 0LL << 0LL << "LQ"
                                                          << "KR";
    // x is 2 after one quiet loop, and equality is enough to release, unlike the strict test on y.
    QTest::newRow("a=2 releases on the first quiet loop") << 0.0 << 2.0 << 0LL << 0LL << "LQ"
                                                          << "KR";
    QTest::newRow("a=3 releases on the second quiet loop") << 0.0 << 3.0 << 0LL << 0LL << "LQQ"
                                                           << "K.R";
    QTest::newRow("a=4 releases on the second quiet loop") << 0.0 << 4.0 << 0LL << 0LL << "LQQ"
                                                           << "K.R";
    QTest::newRow("a=7 releases on the fourth quiet loop") << 0.0 << 7.0 << 0LL << 0LL << "LQQQQ"
                                                           << "K...R";
    QTest::newRow("keyed state repeats keyed on every loud loop")
        << 0.0 << 4.0 << 0LL << 0LL << "LLLL"
        << "KKKK";
    QTest::newRow("released state repeats released on every quiet loop")
        << 4.0 << 4.0 << 3LL << 0LL << "QQQQ"
        << "RRRR";
    // The first quiet loop lifts x from 3 to 5, releases and leaves 4. The two loud holds keep
    // that 4, so the next quiet loop releases at once and zeroes y, which had reached 4.
    QTest::newRow("one quiet loop in a loud run starts the keying count again")
        << 4.0 << 4.0 << 3LL << 0LL << "QLLQLLL"
        << "R..R..K";
    // The middle loud loop keys and zeroes x, so the 2 gathered before it is lost and two more
    // quiet loops are needed.
    QTest::newRow("one loud loop in a quiet run starts the release count again")
        << 0.0 << 4.0 << 0LL << 0LL << "LQLQQ"
        << "K.K.R";
    // A hold zeroes neither counter: y goes 2, 4, 6 across the quiet loops, while x only gets to
    // 4, short of a = 10.
    QTest::newRow("start-up quiet loops below a-2 hold and let loud loops add up")
        << 4.0 << 10.0 << 0LL << 0LL << "LQLQL"
        << "....K";
    QTest::newRow("x at a-2 at start: the first quiet loop releases")
        << 4.0 << 4.0 << 2LL << 0LL << "Q"
        << "R";
    QTest::newRow("y above s-2 at start: the first loud loop keys")
        << 4.0 << 4.0 << 0LL << 3LL << "L"
        << "K";
    QTest::newRow("y at s-2 at start holds: y > s is strict") << 4.0 << 4.0 << 0LL << 2LL << "LL"
                                                              << ".K";
}

void tst_keying_controller::sequences()
{
    QFETCH(double, s);
    QFETCH(double, a);
    QFETCH(qint64, x);
    QFETCH(qint64, y);
    QFETCH(QString, loops);
    QFETCH(QString, outcomes);

    // s and a are both doubles, x and y both qint64, so arguments swapped within a pair would
    // still compile.
    keying_controller controller(keying_rules{threshold, s, a}, x, y);
    QCOMPARE(run(controller, loops), outcomes);
}

void tst_keying_controller::counters_grow_by_one_a_loop_while_settled()
{
    keying_controller controller(keying_rules{threshold, 4, 6}, 0, 0);
    run(controller, QStringLiteral("LLL")); // keyed: y = 6 - 1
    QCOMPARE(controller.y(), 5);
    run(controller, QString(1000, QLatin1Char('L')));
    QCOMPARE(controller.y(), 1005);
    QCOMPARE(controller.x(), 0);

    // y is still 1005 during the first two quiet loops, yet they hold: a quiet loop is not tested
    // against s. x climbs 2, 4, 6, meets a = 6 and drops to 5.
    QCOMPARE(run(controller, QStringLiteral("QQQ")), QStringLiteral("..R"));
    QCOMPARE(controller.x(), 5);
    QCOMPARE(controller.y(), 0);
    run(controller, QString(1000, QLatin1Char('Q')));
    QCOMPARE(controller.x(), 1005);
}

void tst_keying_controller::counters_do_not_wrap_from_the_largest_start_values()
{
    // The settings loader allows start values up to 10^15.
    constexpr qint64 largest = 1'000'000'000'000'000;
    // Far beyond 32 bits but well below the qint64 limit of about 9.2 * 10^18, so a hundred net
    // steps of 1 must show exactly.
    keying_controller keyed(keying_rules{threshold, 4, 4}, 0, largest);
    QCOMPARE(run(keyed, QString(100, QLatin1Char('L'))), QString(100, QLatin1Char('K')));
    QCOMPARE(keyed.y(), largest + 100);

    keying_controller released(keying_rules{threshold, 4, 4}, largest, 0);
    QCOMPARE(run(released, QString(100, QLatin1Char('Q'))), QString(100, QLatin1Char('R')));
    QCOMPARE(released.x(), largest + 100);
}

void tst_keying_controller::force_released_makes_the_next_run_earn_the_send_delay()
{
    keying_controller controller(keying_rules{threshold, 4, 9}, 0, 0);
    QCOMPARE(run(controller, QStringLiteral("LLLL")), QStringLiteral("..KK"));
    // y stands at 6 here; if it were kept, the next loud loop would key at once.
    controller.force_released();
    QCOMPARE(controller.y(), 0);
    // One below a = 9, so a single quiet loop makes 10 and releases; from 0 it would take five.
    QCOMPARE(controller.x(), 8);
    // Quiet loops release at once; loud ones have to count up from 0 again.
    QCOMPARE(run(controller, QStringLiteral("QLLL")), QStringLiteral("R..K"));
}

void tst_keying_controller::negative_threshold_keys_on_silence()
{
    keying_controller controller(keying_rules{-10, 0, 4}, 0, 0);
    QCOMPARE(controller.tick(0), tick_outcome::keyed);
    QCOMPARE(controller.tick(-10), tick_outcome::keyed);
    // One below the threshold is quiet: x becomes 2, short of a = 4, so the loop holds although y
    // is 2 and above s.
    QCOMPARE(controller.tick(-11), tick_outcome::hold);
}

QTEST_APPLESS_MAIN(tst_keying_controller)
#include "tst_keying_controller.moc"
