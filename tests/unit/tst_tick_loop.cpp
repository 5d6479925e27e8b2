// The keying loop over stand-in station parts: the order of line changes and
// reports, and how it rides out a failing sound card or port.
#include "tick_loop.h"
#include "tick_watchdog.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <deque>
#include <utility>
#include <vector>

using namespace kelmora;

namespace {

// One shared journal, so the order between the parts shows.
struct journal {
    QStringList events;
};

class scripted_audio : public peak_source {
public:
    explicit scripted_audio(journal &log) : log_(log) {}
    std::deque<int> peaks; // one a read; the last one repeats
    int failing_reads = 0; // this many reads fail first
    int failing_reopens = 0;
    int reads = 0, reopens = 0;
    int slow_read_ms = 0; // the next read takes this long

    bool read_peak(int &vol, std::string &error) override
    {
        ++reads;
        if (slow_read_ms > 0) {
            QThread::msleep(static_cast<unsigned long>(std::exchange(slow_read_ms, 0)));
            log_.events << QStringLiteral("slow read");
        }
        if (failing_reads > 0) {
            --failing_reads;
            error = "read broke";
            log_.events << QStringLiteral("read failed");
            return false;
        }
        vol = peaks.front();
        if (peaks.size() > 1)
            peaks.pop_front();
        return true;
    }
    bool reopen(std::string &error) override
    {
        ++reopens;
        log_.events << QStringLiteral("reopen");
        if (failing_reopens > 0) {
            --failing_reopens;
            error = "still gone";
            return false;
        }
        return true;
    }

private:
    journal &log_;
};

class recording_lines : public ptt_switch {
public:
    explicit recording_lines(journal &log) : log_(log) {}
    int failing = 0;     // this many line changes fail
    int slow_key_ms = 0; // the next key() takes this long

    bool key(std::string &error) override
    {
        if (slow_key_ms > 0)
            QThread::msleep(static_cast<unsigned long>(std::exchange(slow_key_ms, 0)));
        return change(QStringLiteral("key"), error);
    }
    bool unkey(std::string &error) override { return change(QStringLiteral("unkey"), error); }
    bool release_now() noexcept override
    {
        ++released_now;
        return true;
    }
    std::atomic<int> released_now{0}; // from the watchdog's thread

private:
    bool change(const QString &what, std::string &error)
    {
        if (failing > 0) {
            --failing;
            error = "port gone";
            log_.events << what + QStringLiteral(" failed");
            return false;
        }
        log_.events << what;
        return true;
    }
    journal &log_;
};

struct bench {
    journal log;
    scripted_audio audio{log};
    recording_lines lines{log};
    tick_loop loop;
    std::vector<transmission> ended;

    bench(double s, double a) : loop(keying_controller(keying_rules{100, s, a}, 0, 0), audio, lines)
    {
        QObject::connect(&loop, &tick_loop::reported, [this](tick_outcome outcome, int vol) {
            log.events << QStringLiteral("report %1 %2")
                              .arg(outcome == tick_outcome::keyed ? "keyed" : "released")
                              .arg(vol);
        });
        QObject::connect(&loop, &tick_loop::transmission_ended,
                         [this](const transmission &t) { ended.push_back(t); });
        QObject::connect(&loop, &tick_loop::timed_out, [this](int vol) {
            log.events << QStringLiteral("timed out %1").arg(vol);
        });
        QObject::connect(&loop, &tick_loop::time_ran_out,
                         [this] { log.events << QStringLiteral("time ran out"); });
        QObject::connect(&loop, &tick_loop::fault_changed, [this](const QString &fault) {
            log.events << (fault.isEmpty() ? QStringLiteral("fault over")
                                           : QStringLiteral("fault: ") + fault);
        });
    }
    void loops(int n)
    {
        for (int k = 0; k < n; ++k)
            loop.update();
    }
};

} // namespace

class tst_tick_loop : public QObject {
    Q_OBJECT
private slots:
    void lines_are_set_before_every_report_and_never_on_hold();
    void runs_by_itself_on_the_timer();
    void failed_read_clears_the_lines_and_reopens_about_once_a_second();
    void failed_line_change_is_not_reported_and_keying_resumes();
    void loop_held_up_while_keyed_is_released_by_the_watchdog();
    void hang_in_the_first_keying_is_released_by_the_watchdog();
    void time_out_is_switched_first_and_not_armed_again_by_a_fault();
    void watchdog_does_not_end_a_program_that_is_still_starting();
};

void tst_tick_loop::lines_are_set_before_every_report_and_never_on_hold()
{
    bench b(2, 4);
    b.audio.peaks = {150, 100, 120, 99, 0, 30};
    b.loops(6);
    QCOMPARE(b.log.events, QStringList({
                               // 150: y=2, hold; 100 (equal to i): y=4 > 2, keyed
                               "key",
                               "report keyed 100",
                               "key",
                               "report keyed 120",
                               // 99: x=2, hold; 0: x=4 >= 4, released
                               "unkey",
                               "report released 0",
                               "unkey",
                               "report released 30",
                           }));
}

void tst_tick_loop::runs_by_itself_on_the_timer()
{
    bench b(0, 0);
    b.audio.peaks = {500};
    b.loop.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.audio.reads >= 5, 5000);
    QCOMPARE(b.log.events.mid(0, 4),
             QStringList({"key", "report keyed 500", "key", "report keyed 500"}));
}

void tst_tick_loop::failed_read_clears_the_lines_and_reopens_about_once_a_second()
{
    bench b(0, 4);
    b.audio.peaks = {500};
    b.loops(1);
    b.audio.failing_reads = 1;
    b.audio.failing_reopens = 1;
    b.loops(3); // the read fails; the next loops wait for the reopen
    QCOMPARE(b.audio.reads, 2);
    QCOMPARE(b.audio.reopens, 0);
    // The window, which showed PTT on, is told it is off.
    QCOMPARE(b.log.events.mid(2, 4), QStringList({"read failed", "unkey", "report released 500",
                                                  "fault: Soundkarte: read broke PTT ist aus."}));

    QThread::msleep(1100); // no events: only the loops run here count
    b.loops(2);            // first reopen fails, the second loop waits again
    QCOMPARE(b.audio.reopens, 1);
    QCOMPARE(b.log.events.last(), "fault: Soundkarte: still gone PTT ist aus.");

    QThread::msleep(1100); // no events: only the loops run here count
    b.loops(3);            // reopened, and the audio is loud
    QCOMPARE(b.audio.reopens, 2);
    // The fault is over with the first good read, before the loop keys.
    QCOMPARE(b.log.events.mid(b.log.events.indexOf("reopen", 8)),
             QStringList({"reopen", "fault over", "key", "report keyed 500", "key",
                          "report keyed 500", "key", "report keyed 500"}));
}

void tst_tick_loop::failed_line_change_is_not_reported_and_keying_resumes()
{
    bench b(2, 4);
    b.audio.peaks = {500};
    b.lines.failing = 2; // the key and the clearing after it
    b.loops(2);
    // The clearing failed too: the fault must not claim PTT is off.
    QCOMPARE(b.log.events,
             QStringList({"key failed", "unkey failed",
                          "fault: PTT-Leitungen: port gone Die PTT ließ sich nicht abschalten und "
                          "kann noch an sein: bitte den Sender prüfen!"}));
    // The failed loop counts as released: keying needs the send delay again.
    b.loops(2);
    QCOMPARE(b.log.events.mid(3), QStringList({"key", "fault over", "report keyed 500"}));
}

void tst_tick_loop::loop_held_up_while_keyed_is_released_by_the_watchdog()
{
    bench b(0, 4);
    tick_watchdog watchdog(b.lines, std::chrono::milliseconds(50));
    b.loop.set_watchdog(&watchdog);
    b.audio.peaks = {500};
    b.loops(1);
    QCOMPARE(b.lines.released_now.load(), 0);

    b.audio.slow_read_ms = 300; // the loop is held up, keyed
    b.loops(1);
    QCOMPARE(b.lines.released_now.load(), 1); // once, though held six times the limit
    // Back, the held loop learns of the release before it decides: it does
    // not key again on the buffer it read, clears the lines, tells the
    // window and shows the fault until the next keying.
    QCOMPARE(b.log.events.mid(2),
             QStringList({"slow read", "unkey", "report released 500",
                          "fault: Die Tastschleife hing über eine halbe Sekunde; der Wächter hat "
                          "die PTT abgeschaltet. PTT ist aus."}));
    // The transmission ended when the watchdog released it, not when the
    // loop came back.
    QCOMPARE(b.ended.size(), std::size_t(1));
    QCOMPARE(b.ended[0].why, transmission::end::fault);
    QVERIFY2(b.ended[0].ms < 250, qPrintable(QString::number(b.ended[0].ms)));
    b.loops(1);
    QCOMPARE(b.log.events.mid(6), QStringList({"key", "fault over", "report keyed 500"}));

    // Released, the watchdog leaves a held-up loop alone.
    b.audio.peaks = {0};
    b.loops(2);
    b.audio.slow_read_ms = 300;
    b.loops(1);
    QCOMPARE(b.lines.released_now.load(), 1);
}

void tst_tick_loop::hang_in_the_first_keying_is_released_by_the_watchdog()
{
    // The keying that starts a transmission hangs (an adapter's control
    // transfer stuck in the RTS request): released while it hangs.
    bench b(0, 0);
    tick_watchdog watchdog(b.lines, std::chrono::milliseconds(50));
    b.loop.set_watchdog(&watchdog);
    b.audio.peaks = {0, 500};
    b.loops(1);
    b.lines.slow_key_ms = 300;
    b.loops(1);
    QCOMPARE(b.lines.released_now.load(), 1);
    // The keying that came back late is taken off at once, and the window
    // never showed it.
    QCOMPARE(b.log.events.mid(2),
             QStringList({"key", "unkey",
                          "fault: Die Tastschleife hing über eine halbe Sekunde; der Wächter hat "
                          "die PTT abgeschaltet. PTT ist aus."}));
    QCOMPARE(b.ended.size(), std::size_t(1));
    QCOMPARE(b.ended[0].why, transmission::end::fault);
    QVERIFY2(b.ended[0].ms < 250, qPrintable(QString::number(b.ended[0].ms)));
}

void tst_tick_loop::time_out_is_switched_first_and_not_armed_again_by_a_fault()
{
    bench b(0, 0);
    b.loop.set_time_out(0.3);
    b.audio.peaks = {500};
    b.loops(1);
    b.audio.failing_reads = 1; // a fault ends this piece of the transmission
    b.loops(1);
    QCOMPARE(b.ended.size(), std::size_t(1));
    QCOMPARE(b.ended[0].why, transmission::end::fault);

    QThread::msleep(1100); // no events: only the loops run here count
    b.log.events.clear();
    b.loops(2); // reopened, still loud, and the time-out's 0.3 s are long over
    QCOMPARE(b.log.events, QStringList({"reopen", "fault over", "unkey", "time ran out",
                                        "timed out 500", "unkey", "timed out 500"}));

    // Only a quiet run arms it again.
    b.audio.peaks = {0, 500};
    b.log.events.clear();
    b.loops(2);
    QCOMPARE(b.log.events, QStringList({"unkey", "report released 0", "key", "report keyed 500"}));

    // Timed out while keyed: the lines are cleared before anything is told.
    QThread::msleep(400);
    b.log.events.clear();
    b.loops(1);
    QCOMPARE(b.log.events, QStringList({"unkey", "time ran out", "timed out 500"}));
    QCOMPARE(b.ended.back().why, transmission::end::time_out);
}

void tst_tick_loop::watchdog_does_not_end_a_program_that_is_still_starting()
{
    // A quit asked for while no loop has run yet: a slow start, not a hang.
    // Were it taken for one, the watchdog would end this test process.
    journal log;
    recording_lines lines(log);
    tick_watchdog watchdog(lines, std::chrono::milliseconds(50));
    watchdog.set_quit_check([] { return true; });
    QThread::msleep(300);
    QCOMPARE(lines.released_now.load(), 0);
    QVERIFY(!watchdog.released_by_watchdog());
}

QTEST_MAIN(tst_tick_loop)
#include "tst_tick_loop.moc"
