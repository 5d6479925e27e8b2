// ptt_cat through a real rigctld: Hamlib's dummy rig, reached as model 2
// (NET rigctl) on localhost. A second client (rigctl) reads the rig's PTT
// back; rigctld's trace lists every PTT command it was given.
#include "ptt_cat.h"
#include "rig_daemon.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <clocale>
#include <memory>
#include <thread>

using namespace kelmora;
using namespace kelmora::testbench;

namespace {

constexpr int netrigctl = 2;
constexpr int patience_ms = 10000;
constexpr int loop_ms = 46; // one keying loop, about

cat_rig rig_at(const rig_daemon &daemon)
{
    return {netrigctl, daemon.address().toStdString(), 0};
}

// The keying loop's use of the switch: key() once a loop while loud, and
// unkey() after a call that failed, as tick_loop clears the lines.
struct loop_calls {
    int calls = 0;
    qint64 longest_ns = 0;
    std::string first_error;
    bool reached = false;
};

loop_calls key_like_the_loop(ptt_cat &cat, bool until, int limit_ms = patience_ms)
{
    loop_calls seen;
    QElapsedTimer running;
    running.start();
    std::string error;
    while (running.elapsed() < limit_ms) {
        QElapsedTimer call;
        call.start();
        const bool keyed = cat.key(error);
        if (!keyed)
            cat.unkey(error);
        seen.longest_ns = std::max(seen.longest_ns, call.nsecsElapsed());
        ++seen.calls;
        if (!keyed && seen.first_error.empty())
            seen.first_error = error;
        if (keyed == until) {
            seen.reached = true;
            break;
        }
        QThread::msleep(loop_ms);
    }
    return seen;
}

// The commands given after the first `skip`.
QStringList commands_after(const rig_daemon &daemon, qsizetype skip)
{
    return daemon.ptt_commands().mid(skip);
}

} // namespace

class test_ptt_cat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void knows_models_data();
    void knows_models();
    void switches_ptt_off_right_after_open();
    void sends_one_command_per_change_data();
    void sends_one_command_per_change();
    void refuses_to_open_data();
    void refuses_to_open();
    void reports_a_rig_that_fails_and_starts_with_off_when_back_data();
    void reports_a_rig_that_fails_and_starts_with_off_when_back();
    void switches_off_a_late_ptt_on_right_after_a_reopen();
    void switches_off_on_the_way_out_data();
    void switches_off_on_the_way_out();
    void releases_from_another_thread_at_once();
    void release_is_not_confirmed_by_a_rig_that_does_not_answer();
};

void test_ptt_cat::initTestCase()
{
    // A locale with a name of its own, as on a desktop: Hamlib switches the
    // numeric locale back and forth inside its calls, which must not trip
    // over it (run under AddressSanitizer, see cat_session.cpp).
    QVERIFY(std::setlocale(LC_ALL, "C.UTF-8") != nullptr);
}

void test_ptt_cat::knows_models_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("name");
    // Names as `rigctl -l` lists them (Hamlib 4.5).
    QTest::newRow("1: the dummy") << 1 << "Hamlib Dummy";
    QTest::newRow("2: rigctld on the network") << 2 << "Hamlib NET rigctl";
    QTest::newRow("1035: a Yaesu") << 1035 << "Yaesu FT-991";
    QTest::newRow("3073: an Icom") << 3073 << "Icom IC-7300";
    QTest::newRow("999999: unknown") << 999999 << "";
}

void test_ptt_cat::knows_models()
{
    QFETCH(int, model);
    QFETCH(QString, name);
    QCOMPARE(ptt_cat::model_exists(model), !name.isEmpty());
    QCOMPARE(QString::fromStdString(ptt_cat::model_name(model)), name);
}

void test_ptt_cat::switches_ptt_off_right_after_open()
{
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    // Left keyed by someone before Kelmora starts.
    QVERIFY2(daemon.set_ptt(true, failure), qPrintable(failure));
    bool on = false;
    QVERIFY2(daemon.read_ptt(on, failure) && on, qPrintable(failure));

    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    // open() returns once the rig has confirmed: no waiting here.
    QVERIFY2(daemon.read_ptt(on, failure), qPrintable(failure));
    QVERIFY(!on);
    QCOMPARE(daemon.ptt_commands(), QStringList({"PTT1", "PTT0"}));
}

void test_ptt_cat::sends_one_command_per_change_data()
{
    QTest::addColumn<QString>("calls");        // runs of calls: "100K" a hundred key(), "5U" ...
    QTest::addColumn<QStringList>("expected"); // the commands after the open's PTT0
    QTest::newRow("a hundred key calls: one PTT on") << "100K" << QStringList{"PTT1"};
    QTest::newRow("keyed, then released: one on, one off")
        << "50K 50U" << QStringList{"PTT1", "PTT0"};
    QTest::newRow("unkey calls while released send nothing") << "100U 1K" << QStringList{"PTT1"};
    QTest::newRow("key, unkey, key: three changes, three commands")
        << "20K 20U 20K" << QStringList{"PTT1", "PTT0", "PTT1"};
}

void test_ptt_cat::sends_one_command_per_change()
{
    QFETCH(QString, calls);
    QFETCH(QStringList, expected);
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    QCOMPARE(daemon.ptt_commands(), QStringList({"PTT0"}));

    for (const QString &run : calls.split(' ')) {
        const bool on = run.endsWith('K');
        const int count = run.chopped(1).toInt();
        // Back to back, faster than any loop: each call only records the
        // wish; the rig has to show it before the next run starts.
        for (int n = 0; n < count; ++n)
            QVERIFY2(on ? cat.key(error) : cat.unkey(error), error.c_str());
        QVERIFY2(daemon.wait_for_ptt(on, patience_ms), qPrintable(run));
    }
    QCOMPARE(commands_after(daemon, 1), expected);
}

void test_ptt_cat::refuses_to_open_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("daemon"); // "none", "paused", "refuses PTT"
    QTest::addColumn<QStringList>("says");
    const QString rig = "„Hamlib NET rigctl“ (Modell 2) an „localhost:";
    QTest::newRow("no rigctld on the port")
        << netrigctl << "none"
        << QStringList{"Das Funkgerät " + rig,
                       "lässt sich über CAT nicht öffnen (rig_open: ", "ob rigctld läuft",
                       "„rigctl -l“"};
    QTest::newRow("a rigctld that does not answer")
        << netrigctl << "paused"
        << QStringList{"Das Funkgerät " + rig, "(rig_open: Communication timed out)",
                       "ob rigctld läuft"};
    QTest::newRow("a rig that refuses PTT by CAT")
        << netrigctl << "refuses PTT"
        << QStringList{"Das Funkgerät " + rig, "bestätigt den Befehl PTT aus nicht (rig_set_ptt: ",
                       "PTT über CAT schalten kann"};
    QTest::newRow("a model Hamlib does not know")
        << 999999 << "none"
        << QStringList{"Hamlib kennt kein Funkgerät mit der Modellnummer 999999.", "„rigctl -l“"};
}

void test_ptt_cat::refuses_to_open()
{
    QFETCH(int, model);
    QFETCH(QString, daemon);
    QFETCH(QStringList, says);
    rig_daemon rig(daemon != "refuses PTT");
    QString failure;
    if (daemon != "none")
        QVERIFY2(rig.start(failure), qPrintable(failure));
    if (daemon == "paused")
        QVERIFY(rig.pause());

    ptt_cat cat({model, rig.address().toStdString(), 0});
    std::string error;
    QVERIFY(!cat.open(error));
    const QString text = QString::fromStdString(error);
    for (const QString &part : says)
        QVERIFY2(text.contains(part), error.c_str());
    if (model == netrigctl)
        QVERIFY2(text.contains(rig.address() + "“"), error.c_str());
    // Nothing is open to key.
    QVERIFY(!cat.key(error));
    QVERIFY(!cat.release_now());
}

void test_ptt_cat::reports_a_rig_that_fails_and_starts_with_off_when_back_data()
{
    QTest::addColumn<bool>("killed"); // else stopped (SIGSTOP), then let go on
    QTest::newRow("rigctld killed, then started again") << true;
    QTest::newRow("rigctld stops answering, then answers again") << false;
}

void test_ptt_cat::reports_a_rig_that_fails_and_starts_with_off_when_back()
{
    QFETCH(bool, killed);
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    QVERIFY(cat.key(error));
    QVERIFY(daemon.wait_for_ptt(true, patience_ms));
    const qsizetype before = daemon.ptt_commands().size();

    QVERIFY(killed ? daemon.kill() : daemon.pause());
    // The worker finds out within a look or two (a second apart, half a
    // second of time-out); the loop's calls go on meanwhile and never wait
    // for the rig.
    const loop_calls fault = key_like_the_loop(cat, false);
    QVERIFY2(fault.reached, "key() never reported the fault");
    const QString text = QString::fromStdString(fault.first_error);
    QVERIFY2(text.contains("Das Funkgerät „Hamlib NET rigctl“ (Modell 2) an „" + daemon.address() +
                           "“ antwortet nicht mehr (rig_get_ptt: "),
             fault.first_error.c_str());
    QVERIFY2(text.contains("neuer Versuch jede Sekunde"), fault.first_error.c_str());
    // A hang check, not a measurement: a hundred calls in a row, while the
    // worker may sit in Hamlib's time-out.
    QElapsedTimer hundred;
    hundred.start();
    for (int n = 0; n < 100; ++n) {
        QVERIFY(!cat.key(error));
        QVERIFY(!cat.unkey(error));
    }
    QVERIFY2(hundred.elapsed() < 1000, qPrintable(QString::number(hundred.elapsed())));
    QVERIFY2(fault.longest_ns < 100'000'000, qPrintable(QString::number(fault.longest_ns)));

    QVERIFY2(killed ? daemon.start(failure) : daemon.resume(), qPrintable(failure));
    const loop_calls back = key_like_the_loop(cat, true);
    QVERIFY2(back.reached, "key() never worked again");
    QVERIFY2(back.longest_ns < 100'000'000, qPrintable(QString::number(back.longest_ns)));
    QVERIFY(daemon.wait_for_ptt(true, patience_ms));
    // Back: PTT off first, then the wanted state. A rigctld that was only
    // stuck may also carry out the off sent as the worker gave up on it.
    const QStringList after = commands_after(daemon, before);
    if (killed)
        QCOMPARE(after, QStringList({"PTT0", "PTT1"}));
    QVERIFY2(after.size() >= 2 && after.endsWith("PTT1") && after.count("PTT1") == 1 &&
                 after[after.size() - 2] == "PTT0",
             qPrintable(after.join(' ')));
}

void test_ptt_cat::switches_off_a_late_ptt_on_right_after_a_reopen()
{
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    QVERIFY(daemon.kill());
    QVERIFY(key_like_the_loop(cat, false).reached);
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    // Reopened with PTT off; the loop's next calls succeed, released.
    std::string ignored;
    QElapsedTimer waiting;
    waiting.start();
    while (!cat.unkey(ignored) && waiting.elapsed() < patience_ms)
        QThread::msleep(loop_ms);
    QVERIFY2(cat.unkey(error), error.c_str());
    const qsizetype before = daemon.ptt_commands().size();

    // A PTT on that arrives now, as one sent before the fault would through
    // a rigctld that was stuck, is switched off at the next look.
    QVERIFY2(daemon.set_ptt(true, failure), qPrintable(failure));
    QVERIFY(daemon.wait_for_ptt(false, patience_ms));
    QCOMPARE(commands_after(daemon, before), QStringList({"PTT1", "PTT0"}));
}

void test_ptt_cat::switches_off_on_the_way_out_data()
{
    QTest::addColumn<bool>("answering");
    QTest::newRow("keyed, rig answering") << true;
    QTest::newRow("keyed, rigctld stopped answering") << false;
}

void test_ptt_cat::switches_off_on_the_way_out()
{
    QFETCH(bool, answering);
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    const qsizetype before = daemon.ptt_commands().size();
    QElapsedTimer ending;
    {
        ptt_cat cat(rig_at(daemon));
        std::string error;
        QVERIFY2(cat.open(error), error.c_str());
        QVERIFY(cat.key(error));
        QVERIFY(daemon.wait_for_ptt(true, patience_ms));
        if (!answering)
            QVERIFY(daemon.pause());
        ending.start();
    }
    // The end never hangs on the rig: it waits at most a bounded while.
    QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
    if (answering) {
        // The destructor returned after the rig confirmed: no waiting here.
        bool on = true;
        QVERIFY2(daemon.read_ptt(on, failure), qPrintable(failure));
        QVERIFY(!on);
    } else {
        // The command was sent and waits in rigctld; it acts once it answers.
        QVERIFY(daemon.resume());
        QVERIFY(daemon.wait_for_ptt(false, patience_ms));
    }
    QCOMPARE(commands_after(daemon, before), QStringList({"PTT0", "PTT1", "PTT0"}));
}

void test_ptt_cat::releases_from_another_thread_at_once()
{
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    QVERIFY(cat.key(error));
    QVERIFY(daemon.wait_for_ptt(true, patience_ms));

    // The watchdog's call, while the loop thread does nothing.
    bool told = false;
    std::thread watchdog([&cat, &told] { told = cat.release_now(); });
    watchdog.join();
    QVERIFY(told);
    // It said so only once the rig had confirmed: no waiting here.
    bool on = true;
    QVERIFY2(daemon.read_ptt(on, failure), qPrintable(failure));
    QVERIFY(!on);
    QCOMPARE(daemon.ptt_commands().back(), QString("PTT0"));
}

void test_ptt_cat::release_is_not_confirmed_by_a_rig_that_does_not_answer()
{
    rig_daemon daemon;
    QString failure;
    QVERIFY2(daemon.start(failure), qPrintable(failure));
    ptt_cat cat(rig_at(daemon));
    std::string error;
    QVERIFY2(cat.open(error), error.c_str());
    QVERIFY(cat.key(error));
    QVERIFY(daemon.wait_for_ptt(true, patience_ms));
    QVERIFY(daemon.pause());

    // Tried, but not confirmed: false, after at most about half a second.
    QElapsedTimer took;
    took.start();
    QVERIFY(!cat.release_now());
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(daemon.resume());
    QVERIFY(daemon.wait_for_ptt(false, patience_ms));
}

QTEST_GUILESS_MAIN(test_ptt_cat)
#include "test_ptt_cat.moc"
