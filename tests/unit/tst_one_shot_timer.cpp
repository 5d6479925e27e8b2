// The loop's re-armed one-shot timer: it fires once per start, never early,
// can be re-armed from its own handler, and a new start replaces the wait.
#include "one_shot_timer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kelmora;

class tst_one_shot_timer : public QObject {
    Q_OBJECT
private slots:
    void fires_once_and_not_before_its_time_data();
    void fires_once_and_not_before_its_time();
    void rearmed_from_its_handler_it_keeps_going();
    void a_new_start_replaces_the_running_wait();
};

void tst_one_shot_timer::fires_once_and_not_before_its_time_data()
{
    QTest::addColumn<int>("ms");
    QTest::newRow("0 ms, at once") << 0;
    QTest::newRow("1 ms, the first loop") << 1;
    QTest::newRow("18 ms, the re-arm") << 18;
    QTest::newRow("1500 ms, over a second") << 1500;
}

void tst_one_shot_timer::fires_once_and_not_before_its_time()
{
    QFETCH(int, ms);
    one_shot_timer timer;
    int fired = 0;
    qint64 fired_after_ns = -1;
    QElapsedTimer clock;
    connect(&timer, &one_shot_timer::fired, [&] {
        ++fired;
        fired_after_ns = clock.nsecsElapsed();
    });
    clock.start();
    timer.start(ms);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, ms + 5000);
    QVERIFY2(fired_after_ns >= qint64(ms) * 1'000'000, qPrintable(QString::number(fired_after_ns)));
    QTest::qWait(ms + 100); // a repeating timer would fire again meanwhile
    QCOMPARE(fired, 1);
}

void tst_one_shot_timer::rearmed_from_its_handler_it_keeps_going()
{
    one_shot_timer timer;
    int fired = 0;
    connect(&timer, &one_shot_timer::fired, [&] {
        if (++fired < 5)
            timer.start(2);
    });
    timer.start(2);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 5, 5000);
    QTest::qWait(50);
    QCOMPARE(fired, 5);
}

void tst_one_shot_timer::a_new_start_replaces_the_running_wait()
{
    one_shot_timer timer;
    int fired = 0;
    connect(&timer, &one_shot_timer::fired, [&] { ++fired; });
    timer.start(60'000);
    timer.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
    timer.start(5);
    timer.start(300);
    QTest::qWait(150); // the 5 ms wait was replaced, the 300 ms one is due later
    QCOMPARE(fired, 1);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 5000);
}

QTEST_MAIN(tst_one_shot_timer)
#include "tst_one_shot_timer.moc"
