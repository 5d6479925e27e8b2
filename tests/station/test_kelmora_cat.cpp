// The real Kelmora keying by CAT: audio from a virtual capture device, PTT
// through a real rigctld serving Hamlib's dummy rig (model 2, NET rigctl,
// on localhost). A second client reads the rig's PTT back; rigctld's trace
// lists every PTT command it was given.
#include "capture_audio.h"
#include "process_tools.h"
#include "rig_daemon.h"
#include "rig_proxy.h"
#include "station_run.h"

#include <QDeadlineTimer>
#include <QTest>

#include <csignal>
#include <thread>

using namespace kelmora::testbench;

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int threshold = 1000;
constexpr int patience_ms = 10000;
constexpr int loud = 5000;
constexpr int quiet = 0;

// Device 0 plays `audio`; PTT by CAT through the rigctld at `address`, no
// serial port; threshold 1000 and no delays, so that the first loud loop
// keys and the first quiet one releases.
bool prepare(station_run &run, const capture_audio &audio, const QString &address, QString &error)
{
    if (!run.prepare(error) || !audio.write(run.file("mic.raw"), error))
        return false;
    run.sound().add_capture("Mikrofon", "mic.raw");
    const QMap<QString, QString> values{
        {"ptt", "cat"}, {"rig", "2"},       {"rig_port", address},
        {"c", "0"},     {"t", "Prüfstand"}, {"i", QString::number(threshold)},
        {"s", "0"},     {"a", "0"},         {"x", "0"},
        {"y", "0"}};
    return run.write_config(values, error) && run.copy_picture(error);
}

// Waits until rigctld was given at least `count` PTT commands.
bool wait_for_commands(const rig_daemon &daemon, qsizetype count, station_run &run)
{
    QDeadlineTimer deadline(patience_ms);
    while (daemon.ptt_commands().size() < count) {
        if (deadline.hasExpired() || !run.running())
            return daemon.ptt_commands().size() >= count;
        run.wait_for_finished(10); // drains the program's output meanwhile
    }
    return true;
}

// What the program said on stderr, for a failure message: waits a moment
// for it, should the program have ended meanwhile.
QString said(station_run &run)
{
    run.wait_for_finished(100);
    return run.std_err();
}

bool ptt_is(const rig_daemon &daemon, bool wanted)
{
    bool on = !wanted;
    QString error;
    return daemon.read_ptt(on, error) && on == wanted;
}

} // namespace

class test_kelmora_cat : public QObject {
    Q_OBJECT
private slots:
    void keys_the_rig_with_the_audio();
    void switches_ptt_off_on_exit_signal_data();
    void switches_ptt_off_on_exit_signal();
    void second_signal_soon_after_the_first_leaves_the_rig_off_data();
    void second_signal_soon_after_the_first_leaves_the_rig_off();
    void an_end_that_hangs_after_ptt_off_is_ended_with_the_rig_off();
    void a_rig_that_keeps_ptt_on_is_a_fault();
    void a_rig_that_answers_no_read_is_no_end_of_the_fault();
    void survives_rigctld_going_away_while_keyed();
    void start_up_fails_without_rigctld();
};

void test_kelmora_cat::keys_the_rig_with_the_audio()
{
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    // Left keyed before Kelmora starts.
    QVERIFY2(daemon.set_ptt(true, error), qPrintable(error));
    station_run run;
    // At about 19 ms a loop (the file device returns at once, the loop's
    // timer paces it): 3 s quiet, 3 s loud, then quiet for good.
    QVERIFY2(prepare(run, capture_audio().add(quiet, 150).add(loud, 150).add(quiet, 150),
                     daemon.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));

    // Off right after the start, while the audio is quiet.
    QVERIFY2(wait_for_commands(daemon, 2, run), qPrintable(said(run)));
    QCOMPARE(daemon.ptt_commands(), QStringList({"PTT1", "PTT0"}));
    QVERIFY(ptt_is(daemon, false));
    // On while loud, off after the quiet run.
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));
    QVERIFY2(daemon.wait_for_ptt(false, patience_ms), qPrintable(said(run)));
    QVERIFY(run.running());

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY(ptt_is(daemon, false));
    // One command per change, though every loop of a run keys or releases
    // (the one on the way out may repeat the off).
    const QStringList commands = daemon.ptt_commands();
    QCOMPARE(commands.mid(0, 4), QStringList({"PTT1", "PTT0", "PTT1", "PTT0"}));
    QVERIFY2(!commands.mid(4).contains("PTT1"), qPrintable(commands.join(' ')));
    // No serial port was asked for, and none was touched.
    QVERIFY(run.line_events().empty());
}

void test_kelmora_cat::switches_ptt_off_on_exit_signal_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void test_kelmora_cat::switches_ptt_off_on_exit_signal()
{
    QFETCH(int, sig);
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    station_run run;
    // Loud for longer than the test lasts: keyed when the signal comes.
    QVERIFY2(prepare(run, capture_audio().add(loud, 1000), daemon.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));

    QVERIFY(run.stop(sig));
    QCOMPARE(run.exit_code(), 0);
    // Kelmora has ended only after the rig confirmed: no waiting here.
    QVERIFY(ptt_is(daemon, false));
    QCOMPARE(daemon.ptt_commands().mid(0, 2), QStringList({"PTT0", "PTT1"}));
    QCOMPARE(daemon.ptt_commands().back(), QString("PTT0"));
}

void test_kelmora_cat::second_signal_soon_after_the_first_leaves_the_rig_off_data()
{
    // How long after the rig first read PTT on the first SIGINT comes: the
    // audio keys for ten loops and releases for five, so the signals meet
    // the loop keyed, releasing, released and keying again. The rig's
    // answers take 100 ms to come back (a slow link): at the first phases
    // the worker still waits for the answer to PTT on.
    QTest::addColumn<int>("after_ms");
    for (const int ms : {0, 60, 130, 210, 290, 370})
        QTest::addRow("%d ms into the keying", ms) << ms;
}

void test_kelmora_cat::second_signal_soon_after_the_first_leaves_the_rig_off()
{
    QFETCH(int, after_ms);
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    rig_proxy rig;
    rig.answer_delay(100);
    QVERIFY2(rig.start(daemon.address(), error), qPrintable(error));
    station_run run;
    capture_audio audio;
    for (int n = 0; n < 40; ++n)
        audio.pattern("LLLLLLLLLL.....", loud, quiet);
    QVERIFY2(prepare(run, audio, rig.address(), error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));

    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    const auto pid = static_cast<pid_t>(run.pid());
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const qint64 second = monotonic_ns();
    ::kill(pid, SIGINT);
    QVERIFY(run.wait_for_finished(patience_ms));
    const qint64 ended = monotonic_ns();
    qInfo("second SIGINT to the end: %.1f ms (exit %d)", double(ended - second) / 1e6,
          run.exit_code());
    // Ended by the second signal (or by the first, had that been quicker),
    // with the rig off: no waiting here.
    QVERIFY2(run.exit_code() == 128 + SIGINT || run.exit_code() == 0, qPrintable(said(run)));
    QVERIFY2(ptt_is(daemon, false), qPrintable(said(run)));
    QCOMPARE(daemon.ptt_commands().back(), QString("PTT0"));
    if (run.exit_code() == 128 + SIGINT)
        QVERIFY2(said(run).contains("Kelmora: Ein zweites Signal zum Beenden; Kelmora endet "
                                    "sofort. "),
                 qPrintable(said(run)));
}

void test_kelmora_cat::an_end_that_hangs_after_ptt_off_is_ended_with_the_rig_off()
{
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    station_run run;
    QVERIFY2(prepare(run, capture_audio().add(loud, 3000), daemon.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));
    // The sound card's close, after PTT off, takes ten seconds.
    QVERIFY(run.set_capture_fault("stuck"));
    const qint64 asked = monotonic_ns();
    QVERIFY(run.stop(SIGTERM, patience_ms + 5000));
    const qint64 ended = monotonic_ns();
    // Ended by the watchdog 5 s into the end, with the rig's PTT off
    // confirmed and read back.
    QCOMPARE(run.exit_code(), 1);
    qInfo("signal to the end: %.1f ms", double(ended - asked) / 1e6);
    QVERIFY2(ended - asked < 8'000'000'000, qPrintable(QString::number((ended - asked) / 1000000)));
    const QString err = run.std_err();
    QVERIFY2(err.contains("Kelmora endet. PTT ist aus.\n") &&
                 err.contains("Kelmora: Das Beenden hängt; Kelmora endet sofort. PTT ist aus.\n"),
             qPrintable(err));
    QVERIFY(ptt_is(daemon, false));
}

void test_kelmora_cat::a_rig_that_keeps_ptt_on_is_a_fault()
{
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    rig_proxy rig;
    QVERIFY2(rig.start(daemon.address(), error), qPrintable(error));
    rig.keep_ptt_on(true);
    station_run run;
    // Loud for about a second, then quiet for good: the release's PTT off
    // is answered, and the rig keeps PTT on.
    QVERIFY2(prepare(run, capture_audio().add(loud, 50).add(quiet, 3000), rig.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));
    const int kept = rig.offs_kept();
    QDeadlineTimer deadline(patience_ms);
    while (rig.offs_kept() == kept && !deadline.hasExpired())
        run.wait_for_finished(5);
    const qint64 off_sent = monotonic_ns();

    const QString fault = QStringLiteral("meldet PTT an, obwohl Kelmora PTT aus befohlen hat "
                                         "(rig_get_ptt).");
    QVERIFY2(run.wait_for_stderr(fault, 3000), qPrintable(said(run)));
    qInfo("PTT off answered to the fault shown: %.1f ms", double(monotonic_ns() - off_sent) / 1e6);
    // Shown once, with PTT not said to be off; PTT off is commanded again
    // about once a second meanwhile.
    const int at_fault = rig.offs_kept();
    run.wait_for_finished(2500);
    QVERIFY2(rig.offs_kept() >= at_fault + 2, qPrintable(QString::number(rig.offs_kept())));
    QVERIFY(ptt_is(daemon, true));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    const QString err = run.std_err();
    QVERIFY2(err.count(fault) == 1, qPrintable(err));
    const QString line = err.mid(err.lastIndexOf('\n', err.indexOf(fault)) + 1).section('\n', 0, 0);
    QVERIFY2(line.startsWith("Kelmora: PTT per CAT: Das Funkgerät ") &&
                 line.endsWith("Die PTT ließ sich nicht abschalten und kann noch an sein: bitte "
                               "den Sender prüfen!"),
             qPrintable(err));
    QVERIFY2(!err.contains("Störung vorbei"), qPrintable(err));
    QVERIFY2(err.contains("Kelmora endet. Die PTT ließ sich nicht abschalten und kann noch an "
                          "sein: bitte den Sender prüfen!\n"),
             qPrintable(err));
}

void test_kelmora_cat::a_rig_that_answers_no_read_is_no_end_of_the_fault()
{
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    rig_proxy rig;
    QVERIFY2(rig.start(daemon.address(), error), qPrintable(error));
    station_run run;
    QVERIFY2(prepare(run, capture_audio().add(loud, 3000), rig.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));

    // PTT reads get no answer: a fault at the next look. Each reopen a
    // second later opens the rig and gets PTT off confirmed, but the read
    // back still has no answer: the fault is not over.
    rig.answer_ptt_reads(false);
    QVERIFY2(run.wait_for_stderr("antwortet nicht mehr (rig_get_ptt: ", patience_ms),
             qPrintable(said(run)));
    QVERIFY(daemon.wait_for_ptt(false, patience_ms));
    run.wait_for_finished(3500);
    QVERIFY2(!run.std_err().contains("Störung vorbei"), qPrintable(said(run)));
    QVERIFY(ptt_is(daemon, false));

    rig.answer_ptt_reads(true);
    QVERIFY2(run.wait_for_stderr("Störung vorbei", patience_ms), qPrintable(said(run)));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY(ptt_is(daemon, false));
    QCOMPARE(run.std_err().count("antwortet nicht mehr (rig_get_ptt: "), 1);
}

void test_kelmora_cat::survives_rigctld_going_away_while_keyed()
{
    rig_daemon daemon;
    QString error;
    QVERIFY2(daemon.start(error), qPrintable(error));
    station_run run;
    QVERIFY2(prepare(run, capture_audio().add(loud, 3000), daemon.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));

    QVERIFY(daemon.kill());
    // The loop prints the fault as "Kelmora: <fault>" and goes on.
    QVERIFY2(run.wait_for_stderr("antwortet nicht mehr (rig_get_ptt: ", patience_ms),
             qPrintable(said(run)));
    const QString err = run.std_err();
    const QString line = err.mid(err.lastIndexOf('\n', err.indexOf("antwortet nicht mehr")) + 1);
    QVERIFY2(line.startsWith("Kelmora: "), qPrintable(err));
    QVERIFY2(line.contains("„Hamlib NET rigctl“ (Modell 2) an „" + daemon.address() + "“"),
             qPrintable(err));
    QVERIFY(run.running());

    const qsizetype before = daemon.ptt_commands().size();
    QVERIFY2(daemon.start(error), qPrintable(error));
    QVERIFY2(run.wait_for_stderr("Störung vorbei", patience_ms), qPrintable(said(run)));
    // Back: PTT off first, then it follows the audio, still loud.
    QVERIFY2(daemon.wait_for_ptt(true, patience_ms), qPrintable(said(run)));
    QCOMPARE(daemon.ptt_commands().mid(before), QStringList({"PTT0", "PTT1"}));
    QVERIFY(run.running());

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY(ptt_is(daemon, false));
}

void test_kelmora_cat::start_up_fails_without_rigctld()
{
    rig_daemon daemon; // a free port, nothing listening
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(loud, 50), daemon.address(), error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));

    QCOMPARE(run.exit_code(), 3);
    const QString err = run.std_err();
    for (const QString &text :
         {QStringLiteral("Kelmora kann nicht starten:\n"),
          "„Hamlib NET rigctl“ (Modell 2) an „" + daemon.address() + "“",
          QStringLiteral("lässt sich über CAT nicht öffnen"), QStringLiteral("rigctld")})
        QVERIFY2(err.contains(text), qPrintable(err));
    // A program that stops at the PTT leaves the sound card untouched.
    QVERIFY(!run.sound().opened(0));
}

QTEST_GUILESS_MAIN(test_kelmora_cat)
#include "test_kelmora_cat.moc"
