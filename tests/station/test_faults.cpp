// Faults on the real Kelmora while it keys: the sound card or the serial
// port fails for a while, or goes away and comes back. Kelmora has to stay
// up, drop PTT as far as the port still answers, say what is wrong once, and
// key again by itself once the fault is over.
#include "capture_audio.h"
#include "pluggable_port.h"
#include "process_tools.h"
#include "station_run.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <utility>

using namespace kelmora::testbench;

enum class fault {
    capture_read,    // the card's reads fail; reopening it works
    capture_avail,   // asking the card how much audio is there fails too
    capture_gone,    // the card is pulled: reads fail and PortAudio no longer lists it
    capture_overrun, // every look at the card says it overflowed; reading would work
    lines_refused,   // every DTR/RTS request fails (EIO)
    port_pulled,     // the serial adapter is pulled: its pty hangs up and vanishes
};
Q_DECLARE_METATYPE(fault)

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
const QString over = QStringLiteral("Kelmora: Störung vorbei, die Tastung läuft wieder.");
constexpr int patience_ms = 8000;
constexpr qint64 held_ns = 1'500'000'000; // the least a fault lasts

bool is_capture(fault kind)
{
    return kind == fault::capture_read || kind == fault::capture_avail ||
           kind == fault::capture_gone || kind == fault::capture_overrun;
}

// The logged requests from `from` to `to` (CLOCK_MONOTONIC ns).
std::vector<line_event> between(const std::vector<line_event> &events, qint64 from, qint64 to)
{
    std::vector<line_event> part;
    for (const line_event &event : events) {
        if (event.ns >= from && event.ns < to)
            part.push_back(event);
    }
    return part;
}

QStringList words(const std::vector<line_event> &events)
{
    return trace_of(events).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

qsizetype refused(const std::vector<line_event> &events, const QString &line, bool on)
{
    return std::count_if(events.begin(), events.end(), [&](const line_event &event) {
        return event.failed && event.line == line && event.on == on;
    });
}

// Turns the fault on or off.
bool switch_fault(station_run &run, pluggable_port &adapter, fault kind, bool on, QString &error)
{
    switch (kind) {
    case fault::capture_read:
        return run.set_capture_fault(on ? "read Mikrofon" : "");
    case fault::capture_avail:
        return run.set_capture_fault(on ? "avail Mikrofon" : "");
    case fault::capture_gone:
        return run.set_capture_fault(on ? "gone Mikrofon" : "");
    case fault::capture_overrun:
        return run.set_capture_fault(on ? "overrun Mikrofon" : "");
    case fault::lines_refused:
        return run.set_port_failing(on);
    case fault::port_pulled:
        if (on)
            adapter.pull();
        return on || adapter.plug(error);
    }
    return false;
}

// Waits until `done` holds for the line log, the program ended or time is up.
bool wait_for_trace(station_run &run,
                    const std::function<bool(const std::vector<line_event> &)> &done,
                    int timeout_ms = patience_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const std::vector<line_event> events = run.line_events();
        if (done(events))
            return true;
        if (deadline.hasExpired() || !run.running())
            return false;
        // Returns on the next logged request or after 50 ms, draining stderr.
        run.wait_for_line_events(events.size() + 1, 50);
    }
}

} // namespace

class test_faults : public QObject {
    Q_OBJECT
private slots:
    void keying_survives_the_fault_data();
    void keying_survives_the_fault();
    void watchdog_releases_a_loop_held_up_while_keyed_data();
    void watchdog_releases_a_loop_held_up_while_keyed();
    void watchdog_releases_a_hang_in_the_first_keying();
    void signal_ends_a_program_whose_loop_is_held_up();
    void watchdog_ends_an_end_that_hangs_after_ptt_off();
    void end_says_ptt_may_be_on_when_the_last_clearing_failed();
    void time_out_is_not_armed_again_by_faults();
    void a_closed_stderr_does_not_end_the_program();
};

void test_faults::keying_survives_the_fault_data()
{
    QTest::addColumn<fault>("kind");
    // Empty: a playback-only card at 0 and the microphone last, at 1 (c = 1),
    // so nothing moves into its index when it vanishes. Otherwise this card
    // comes after the microphone (c = 0) and moves up into its index.
    QTest::addColumn<QString>("next_card");
    // What stderr shows while the fault lasts, each exactly once.
    QTest::addColumn<QStringList>("says");
    // The microphone: Kelmora's 2 channels at 22000 Hz (0), or a card that
    // takes only 1 channel at this rate, as a USB codec read as itself.
    QTest::addColumn<int>("rate");

    const QString off = QStringLiteral(" PTT ist aus.");
    QTest::newRow("capture reads fail; the reopen opens the card and its reads fail again")
        << fault::capture_read << QString()
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 1 fehlgeschlagen (PortAudio: "
                       "Unanticipated host error); neuer Versuch jede Sekunde." +
                       off}
        << 0;
    // PortAudio 19.6's read spins for ever when the first look at a freshly
    // opened card fails; level_input asks before it reads.
    QTest::newRow("capture availability fails across a reopen")
        << fault::capture_avail << QString()
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 1 fehlgeschlagen"} << 0;
    QTest::newRow("sound card pulled and plugged back, last in the list")
        << fault::capture_gone << QString()
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 1 fehlgeschlagen",
                       "Kelmora: Soundkarte: Eine Soundkarte mit dem Index 1 gibt es nicht. Neuer "
                       "Versuch jede Sekunde." +
                           off}
        << 0;
    QTest::newRow("sound card pulled; the next card moves into its index and is refused")
        << fault::capture_gone << QStringLiteral("Zweitmikrofon")
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 0 fehlgeschlagen",
                       "Kelmora: Soundkarte: Unter dem Index 0 steht jetzt „Zweitmikrofon“ statt "
                       "„Mikrofon“; Kelmora wartet auf die eigene Soundkarte. Neuer Versuch jede "
                       "Sekunde." +
                           off}
        << 0;
    QTest::newRow("line changes refused for a while")
        << fault::lines_refused << QString()
        << QStringList{"“ lassen sich DTR und RTS nicht schalten (", "Kelmora: PTT-Leitungen: "}
        << 0;
    // "Back" is a new pty behind the same link: a pulled adapter that is
    // plugged in again gets a new device too, only its by-id link stays.
    QTest::newRow("serial adapter pulled and plugged back")
        << fault::port_pulled << QString()
        << QStringList{"“ lassen sich DTR und RTS nicht schalten (",
                       // The port is gone, so nothing confirms that PTT is off.
                       "“ lässt sich nicht öffnen (No such file or directory). Die PTT ließ sich "
                       "nicht abschalten und kann noch an sein: bitte den Sender prüfen!"}
        << 0;
    QTest::newRow("overflow and nothing else; the reopen overflows again")
        << fault::capture_overrun << QString()
        << QStringList{"Kelmora: Soundkarte: Die Soundkarte 1 (Mikrofon) meldet nur noch einen "
                       "Überlauf und liefert keinen Ton; neuer Versuch jede Sekunde." +
                       off}
        << 0;
    // The same faults on a USB codec read as itself, 48000 Hz in one channel.
    QTest::newRow("48000 Hz card: capture reads fail")
        << fault::capture_read << QString()
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 1 fehlgeschlagen (PortAudio: "
                       "Unanticipated host error); neuer Versuch jede Sekunde." +
                       off}
        << 48000;
    QTest::newRow("48000 Hz card: pulled and plugged back")
        << fault::capture_gone << QString()
        << QStringList{"Kelmora: Soundkarte: Lesen von der Soundkarte 1 fehlgeschlagen",
                       "Kelmora: Soundkarte: Eine Soundkarte mit dem Index 1 gibt es nicht. Neuer "
                       "Versuch jede Sekunde." +
                           off}
        << 48000;
    QTest::newRow("48000 Hz card: overflow and nothing else")
        << fault::capture_overrun << QString()
        << QStringList{"Kelmora: Soundkarte: Die Soundkarte 1 (Mikrofon) meldet nur noch einen "
                       "Überlauf und liefert keinen Ton; neuer Versuch jede Sekunde." +
                       off}
        << 48000;
}

void test_faults::keying_survives_the_fault()
{
    QFETCH(fault, kind);
    QFETCH(QString, next_card);
    QFETCH(QStringList, says);
    QFETCH(int, rate);

    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    // With s = 4 and a = 0 a run of loud loops keys on its third loop and
    // every quiet loop releases. Each open reads the file from its first
    // frame: two loud loops, a quiet one, then loud for longer than the run
    // lasts (a loop takes one buffer). So every open of the card shows in
    // the lines whether a fault left the send count at 0: released after two
    // holds, then keyed on the third loud loop.
    const card_format format = rate == 0 ? card_format{} : card_format{rate, 1};
    const capture_audio audio = capture_audio(format).pattern("LL.", 5000, 0).add(5000, 1000);
    QVERIFY2(audio.write(run.file("mic.raw"), error), qPrintable(error));
    const auto add_microphone = [&] {
        return rate == 0 ? run.sound().add_capture("Mikrofon", "mic.raw")
                         : run.sound().add_fixed_capture("Mikrofon", "mic.raw", rate, 1);
    };
    int card = 0;
    if (next_card.isEmpty()) {
        run.sound().add_playback("Lautsprecher");
        card = add_microphone();
    } else {
        card = add_microphone();
        run.sound().add_capture(next_card, "mic.raw");
    }
    pluggable_port adapter(run.file(QStringLiteral("tty-%1").arg(QFileInfo(run.dir()).fileName())));
    QString port = run.port().path();
    if (kind == fault::port_pulled) {
        QVERIFY2(adapter.plug(error), qPrintable(error));
        port = adapter.path();
    }
    QVERIFY2(run.write_config({{"p", port},
                               {"c", QString::number(card)},
                               {"t", "Störung"},
                               {"i", "1000"},
                               {"s", "4"},
                               {"a", "0"},
                               {"x", "0"},
                               {"y", "0"}},
                              error) &&
                 run.copy_picture(error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    // Cleared at open, released by the quiet loop, then keyed loop after loop.
    QVERIFY2(run.wait_for_line_events(8, patience_ms), qPrintable(run.std_err()));
    QCOMPARE(words(run.line_events()).mid(0, 8),
             QStringList({"DTR0", "RTS0", "DTR0", "RTS0", "DTR1", "RTS1", "DTR1", "RTS1"}));
    // A card of one format is read in it, a loop of 2234 frames at 48000 Hz:
    // the pattern's loops keyed as written show that.
    QCOMPARE(run.std_out().contains(QStringLiteral("format=\"%1 Hz, 1 Kanal\"").arg(rate)),
             rate != 0);

    // Taken on both sides of each switch: what lies in between may have
    // happened just before or just after it.
    const qint64 fault_on = monotonic_ns();
    QVERIFY2(switch_fault(run, adapter, kind, true, error), qPrintable(error));
    const qint64 fault_in_place = monotonic_ns();

    // The fault is told, and lasts until Kelmora has tried again (about a
    // second later) and found it still there.
    for (const QString &text : says)
        QVERIFY2(run.wait_for_stderr(text, patience_ms), qPrintable(run.std_err()));
    switch (kind) {
    case fault::capture_read:
    case fault::capture_avail:
    case fault::capture_overrun:
        // Cleared as the read failed, and again when the reopened card failed.
        QVERIFY2(
            wait_for_trace(
                run,
                [&](const std::vector<line_event> &events) {
                    return words(between(events, fault_on, monotonic_ns() + 1)).count("DTR0") >= 2;
                },
                3000),
            qPrintable(run.std_err().left(2000)));
        break;
    case fault::lines_refused:
        // The reopen a second later clears the lines, and is refused too.
        QVERIFY2(wait_for_trace(run,
                                [&](const std::vector<line_event> &events) {
                                    return refused(between(events, fault_on, monotonic_ns() + 1),
                                                   "DTR", false) >= 1;
                                }),
                 qPrintable(run.std_err()));
        break;
    case fault::capture_gone:
    case fault::port_pulled:
        break; // the reopen's refusal is among the texts above
    }
    // Held for a second and a half, so that too many retries would show.
    wait_for_trace(
        run, [&](const std::vector<line_event> &) { return monotonic_ns() >= fault_on + held_ns; });
    QVERIFY(run.running());

    const qint64 fault_ending = monotonic_ns();
    QVERIFY2(switch_fault(run, adapter, kind, false, error), qPrintable(error));
    const qint64 fault_off = monotonic_ns();

    QVERIFY2(run.wait_for_stderr(over, patience_ms), qPrintable(run.std_err()));
    QVERIFY2(wait_for_trace(
                 run,
                 [&](const std::vector<line_event> &events) {
                     return words(between(events, fault_off, monotonic_ns() + 1)).contains("RTS1");
                 }),
             qPrintable(run.std_err()));
    QVERIFY(run.running());
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    // Told once each: the fault, however often it was found again, and its end.
    const QString err = run.std_err();
    for (const QString &text : says)
        QVERIFY2(err.count(text) == 1, qPrintable(err));
    QVERIFY2(err.count(over) == 1, qPrintable(err));

    const std::vector<line_event> events = run.line_events();
    const std::vector<line_event> during = between(events, fault_on, fault_ending);
    const std::vector<line_event> after =
        between(events, fault_ending, std::numeric_limits<qint64>::max());
    if (is_capture(kind)) {
        // The port still answers: cleared at once (after at most the loop
        // that had already read its buffer) and never keyed until the end.
        const QStringList seen = words(during);
        const auto clear = std::find_if(during.begin(), during.end(), [](const line_event &e) {
            return !e.failed && e.line == "DTR" && !e.on;
        });
        QVERIFY2(clear != during.end(), qPrintable(seen.join(' ')));
        const std::vector<line_event> before_clear(during.begin(), clear);
        QVERIFY2(words(between(before_clear, fault_in_place, clear->ns)).count("DTR1") <= 1,
                 qPrintable(seen.join(' ')));
        const QStringList from_clear = words({clear, during.end()});
        QVERIFY2(from_clear.mid(0, 2) == QStringList({"DTR0", "RTS0"}) &&
                     !from_clear.contains("DTR1") && !from_clear.contains("RTS1"),
                 qPrintable(seen.join(' ')));
        // Tried again about once a second: each reopened card that fails
        // again clears the lines once more, not every loop.
        const double seconds = double(fault_ending - fault_on) / 1e9;
        QVERIFY2(seen.count("DTR0") <= 2 + 2 * seconds, qPrintable(seen.join(' ')));
    } else if (kind == fault::lines_refused) {
        // Tried again about once a second, not on every loop (50 a second).
        const double seconds = double(fault_ending - fault_on) / 1e9;
        QVERIFY2(refused(during, "DTR", true) + refused(during, "DTR", false) <= 2 + 2 * seconds,
                 qPrintable(trace_of(during)));
    }
    // Capture: the card comes back from its first frame and the send count
    // starts again from 0, so two loud loops hold, the quiet one releases and
    // the third loud one keys. Port: the reopened port first clears the lines
    // its opening raised. Either way the first keying after the fault comes
    // right after a clearing.
    const QStringList resumed = words(after);
    const qsizetype keyed = resumed.indexOf("DTR1");
    QVERIFY2(keyed >= 2 &&
                 resumed.mid(keyed - 2, 4) == QStringList({"DTR0", "RTS0", "DTR1", "RTS1"}),
             qPrintable(resumed.join(' ')));
    if (!next_card.isEmpty()) {
        // The card that moved into the index was never opened to capture.
        QVERIFY(!run.sound().opened(1));
    }
}

namespace {
// A station on which Kelmora keys loop after loop: loud throughout, s = 0.
// `rate`: 0 for a card in Kelmora's own format, else one that takes one
// channel at that rate only.
bool prepare_keyed(station_run &run, QString &error, int rate = 0)
{
    const card_format format = rate == 0 ? card_format{} : card_format{rate, 1};
    if (!run.prepare(error) ||
        !capture_audio(format).add(5000, 4000).write(run.file("mic.raw"), error))
        return false;
    if (rate == 0)
        run.sound().add_capture("Mikrofon", "mic.raw");
    else
        run.sound().add_fixed_capture("Mikrofon", "mic.raw", rate, 1);
    return run.write_config({{"p", run.port().path()},
                             {"c", "0"},
                             {"t", "Wächter"},
                             {"i", "1000"},
                             {"s", "0"},
                             {"a", "0"},
                             {"x", "0"},
                             {"y", "0"}},
                            error) &&
           run.copy_picture(error);
}

// Kelmora started on it, and keyed.
bool start_keyed(station_run &run, QString &error, int rate = 0)
{
    return prepare_keyed(run, error, rate) && run.start(program, error) &&
           run.wait_for_line_events(6, patience_ms);
}
} // namespace

void test_faults::watchdog_releases_a_loop_held_up_while_keyed_data()
{
    QTest::addColumn<int>("rate"); // 0: Kelmora's own format
    QTest::newRow("22000 Hz 2 ch card") << 0;
    // Its loops are 2234 frames, the same 46.5 ms: the half second is the same.
    QTest::newRow("48000 Hz 1 ch card") << 48000;
}

void test_faults::watchdog_releases_a_loop_held_up_while_keyed()
{
    QFETCH(int, rate);
    station_run run;
    QString error;
    QVERIFY2(start_keyed(run, error, rate), qPrintable(error + run.std_err()));

    // The next look at the card holds the loop up for a second, keyed.
    const qint64 held = monotonic_ns();
    QVERIFY(run.set_capture_fault("hang"));
    QVERIFY2(
        wait_for_trace(run,
                       [&](const std::vector<line_event> &events) {
                           return words(between(events, held, monotonic_ns() + 1)).contains("RTS0");
                       }),
        qPrintable(run.std_err()));
    const std::vector<line_event> events = run.line_events();
    // Released by the watchdog while the loop was still held: no loop came
    // round between the last keying and the clearing, half a second after
    // the loop stopped, well before the second was over.
    const auto clear = std::find_if(events.begin(), events.end(), [&](const line_event &e) {
        return e.ns >= held && e.line == "DTR" && !e.on;
    });
    QVERIFY(clear != events.end() && clear != events.begin());
    const qint64 last_keying = std::prev(clear)->ns;
    qInfo("hold to the watchdog's release: %.1f ms", double(clear->ns - held) / 1e6);
    QVERIFY2(std::prev(clear)->on && clear->ns - last_keying >= 400'000'000 &&
                 clear->ns - held < 750'000'000,
             qPrintable(trace_of(events)));
    QVERIFY2(run.wait_for_stderr("der Wächter schaltet die PTT ab. PTT ist aus.\n", patience_ms),
             qPrintable(run.std_err()));

    // Back from the hang the loop shows the fault, stays released, and the
    // next loud loops key again.
    QVERIFY2(run.wait_for_stderr("Kelmora: Die Tastschleife hing über eine halbe Sekunde; der "
                                 "Wächter hat die PTT abgeschaltet. PTT ist aus.",
                                 patience_ms),
             qPrintable(run.std_err()));
    QVERIFY2(run.wait_for_stderr(over, patience_ms), qPrintable(run.std_err()));
    const QStringList resumed = words(between(run.line_events(), clear->ns, monotonic_ns() + 1));
    QVERIFY2(resumed.contains("DTR1"), qPrintable(resumed.join(' ')));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

void test_faults::watchdog_releases_a_hang_in_the_first_keying()
{
    // Quiet, then loud for good; the first keying's RTS request hangs for
    // 3 s, as a USB adapter's control transfer may.
    station_run run;
    QString error;
    QVERIFY2(prepare_keyed(run, error) &&
                 capture_audio().add(0, 20).add(5000, 4000).write(run.file("mic.raw"), error) &&
                 run.hold_next_raise("RTS", 3000) && run.start(program, error),
             qPrintable(error));
    const auto keyed_at = [](const std::vector<line_event> &events) {
        return std::find_if(events.begin(), events.end(),
                            [](const line_event &e) { return e.line == "DTR" && e.on; });
    };
    QVERIFY2(wait_for_trace(
                 run,
                 [&](const std::vector<line_event> &events) {
                     const auto keyed = keyed_at(events);
                     return keyed != events.end() && words({keyed, events.end()}).contains("RTS0");
                 }),
             qPrintable(run.std_err()));
    const std::vector<line_event> events = run.line_events();
    const auto keyed = keyed_at(events);
    // Released by the watchdog while the keying still hangs: DTR came up,
    // RTS is still held, and the next requests clear both.
    QCOMPARE(words({keyed, events.end()}).mid(0, 3), QStringList({"DTR1", "DTR0", "RTS0"}));
    const qint64 released = std::next(keyed)->ns - keyed->ns;
    qInfo("first keying to the watchdog's release: %.1f ms", double(released) / 1e6);
    QVERIFY2(released < 750'000'000, qPrintable(QString::number(released / 1'000'000)));
    QVERIFY2(run.wait_for_stderr("der Wächter schaltet die PTT ab. PTT ist aus.\n", patience_ms),
             qPrintable(run.std_err()));

    // The held request goes through at last and raises RTS; the loop, back,
    // learns of the release and clears both before anything else.
    QVERIFY2(run.wait_for_stderr("Kelmora: Die Tastschleife hing über eine halbe Sekunde; der "
                                 "Wächter hat die PTT abgeschaltet. PTT ist aus.",
                                 patience_ms),
             qPrintable(run.std_err()));
    const std::vector<line_event> later = run.line_events();
    const QStringList after = words({keyed_at(later), later.end()});
    QVERIFY2(after.mid(0, 6) == QStringList({"DTR1", "DTR0", "RTS0", "RTS1", "DTR0", "RTS0"}),
             qPrintable(after.join(' ')));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    // Logged as a transmission the fault ended, half a second long.
    QVERIFY2(run.std_out().contains(QRegularExpression("SENDUNG dauer=0\\.[4-7]\\ds spitze=5000 "
                                                       "ende=Störung\n")),
             qPrintable(run.std_out()));
}

void test_faults::signal_ends_a_program_whose_loop_is_held_up()
{
    station_run run;
    QString error;
    QVERIFY2(start_keyed(run, error), qPrintable(error + run.std_err()));
    // The loop is held up for a second, keyed; SIGTERM comes meanwhile and
    // the event loop cannot act on it.
    QVERIFY(run.set_capture_fault("hang"));
    QTest::qWait(100);
    const qint64 asked = monotonic_ns();
    QVERIFY(run.stop(SIGTERM, patience_ms));
    const qint64 ended = monotonic_ns();
    // Ended by the watchdog, half a second after the last loop, before the
    // hold was over; the lines cleared.
    QCOMPARE(run.exit_code(), 1);
    QVERIFY2(ended - asked < 1'000'000'000, qPrintable(QString::number((ended - asked) / 1000000)));
    QVERIFY2(run.std_err().contains("Kelmora soll enden; Kelmora endet sofort. PTT ist aus.\n"),
             qPrintable(run.std_err()));
    QVERIFY2(trace_of(run.line_events()).endsWith("DTR0 RTS0"),
             qPrintable(trace_of(run.line_events())));
}

void test_faults::watchdog_ends_an_end_that_hangs_after_ptt_off()
{
    station_run run;
    QString error;
    QVERIFY2(start_keyed(run, error), qPrintable(error + run.std_err()));
    // The sound card's close, after PTT off, takes ten seconds.
    QVERIFY(run.set_capture_fault("stuck"));
    const qint64 asked = monotonic_ns();
    QVERIFY(run.stop(SIGTERM, patience_ms));
    const qint64 ended = monotonic_ns();
    // Ended by the watchdog 3 s into the end, with PTT off as the close had
    // confirmed it.
    QCOMPARE(run.exit_code(), 1);
    qInfo("signal to the end: %.1f ms", double(ended - asked) / 1e6);
    QVERIFY2(ended - asked >= 2'500'000'000 && ended - asked < 5'000'000'000,
             qPrintable(QString::number((ended - asked) / 1000000)));
    const QString err = run.std_err();
    QVERIFY2(err.contains("Kelmora endet. PTT ist aus.\n") &&
                 err.contains("Kelmora: Das Beenden hängt; Kelmora endet sofort. PTT ist aus.\n") &&
                 !err.contains("kann noch an sein"),
             qPrintable(err));
    QVERIFY2(trace_of(run.line_events()).endsWith("DTR0 RTS0"),
             qPrintable(trace_of(run.line_events())));
}

void test_faults::end_says_ptt_may_be_on_when_the_last_clearing_failed()
{
    station_run run;
    QString error;
    QVERIFY2(start_keyed(run, error), qPrintable(error + run.std_err()));
    QVERIFY(run.set_port_failing(true));
    QVERIFY2(run.wait_for_stderr("Kelmora: PTT-Leitungen: ", patience_ms),
             qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY2(run.std_err().contains("Kelmora endet. Die PTT ließ sich nicht abschalten und kann "
                                    "noch an sein: bitte den Sender prüfen!\n"),
             qPrintable(run.std_err()));
    QVERIFY2(run.std_out().contains("ende=Störung\n"), qPrintable(run.std_out()));
}

void test_faults::time_out_is_not_armed_again_by_faults()
{
    // Hum that never falls quiet, tot = 3, and a short capture error every
    // 2.5 s: each error ends a piece of the transmission, none starts the
    // time-out's count again.
    station_run run;
    QString error;
    QVERIFY2(prepare_keyed(run, error) &&
                 run.write_config({{"p", run.port().path()},
                                   {"c", "0"},
                                   {"t", "Brumm"},
                                   {"i", "1000"},
                                   {"s", "0"},
                                   {"a", "0"},
                                   {"x", "0"},
                                   {"y", "0"},
                                   {"tot", "3"}},
                                  error) &&
                 run.start(program, error) && run.wait_for_line_events(6, patience_ms),
             qPrintable(error + run.std_err()));
    const qint64 began = monotonic_ns();
    for (int n = 0; n < 4; ++n) {
        wait_for_trace(run, [&](const std::vector<line_event> &) {
            return monotonic_ns() >= began + (n + 1) * 2'500'000'000ll;
        });
        QVERIFY(run.set_capture_fault("read Mikrofon"));
        wait_for_trace(run, [&](const std::vector<line_event> &) {
            return monotonic_ns() >= began + (n + 1) * 2'500'000'000ll + 150'000'000;
        });
        QVERIFY(run.set_capture_fault(""));
    }
    wait_for_trace(run, [&](const std::vector<line_event> &) {
        return monotonic_ns() >= began + 11'000'000'000ll;
    });
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    // How long DTR was up, summed over the run.
    qint64 up = 0, since = -1;
    for (const line_event &e : run.line_events()) {
        if (e.line != "DTR" || e.failed)
            continue;
        if (e.on && since < 0)
            since = e.ns;
        else if (!e.on && since >= 0)
            up += e.ns - std::exchange(since, -1);
    }
    qInfo("PTT up in all: %.2f s", double(up) / 1e9);
    QVERIFY2(since < 0 && up < 3'300'000'000ll, qPrintable(trace_of(run.line_events())));
    QVERIFY2(run.std_err().contains("Kelmora: Sendezeit von 3 s überschritten"),
             qPrintable(run.std_err()));
    QVERIFY2(run.std_out().contains("ende=Störung\n"), qPrintable(run.std_out()));
}

void test_faults::a_closed_stderr_does_not_end_the_program()
{
    station_run run;
    QString error;
    QVERIFY2(prepare_keyed(run, error), qPrintable(error));
    // stderr into a pipe whose reader has gone: every message Kelmora
    // writes, from its first, meets a closed pipe (SIGPIPE).
    QVERIFY2(
        run.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2> >(exec true)"), program},
                  {}, error),
        qPrintable(error));
    QVERIFY2(run.wait_for_line_events(6, patience_ms), "not keyed");
    // A fault to tell: a message into the closed pipe.
    QVERIFY(run.set_port_failing(true));
    QVERIFY(wait_for_trace(run, [](const std::vector<line_event> &events) {
        return refused(events, "DTR", false) >= 2; // the fault, and a retry a second later
    }));
    QVERIFY(run.set_port_failing(false));
    const qint64 healed = monotonic_ns();
    QVERIFY2(wait_for_trace(
                 run,
                 [&](const std::vector<line_event> &events) {
                     return words(between(events, healed, monotonic_ns() + 1)).contains("RTS1");
                 }),
             "not keyed again after the fault");
    QVERIFY(run.running());
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

QTEST_GUILESS_MAIN(test_faults)
#include "test_faults.moc"
