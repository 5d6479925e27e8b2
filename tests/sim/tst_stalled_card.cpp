// A sound card that stops delivering without an error, while the station is
// keyed: the real Kelmora on the simulated station, its sound server's
// source paused. PortAudio would wait for ever; Kelmora must release PTT
// at once, say so, try the card again, key again once audio flows, and
// still end promptly on a signal while the card is silent.
#include "capture_audio.h"
#include "process_tools.h"
#include "simulated_station.h"

#include <QTest>

#include <algorithm>
#include <csignal>

using namespace kelmora::testbench;

Q_DECLARE_METATYPE(card_kind)

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int patience_ms = 10000;
constexpr qint64 ms = 1'000'000;

// The next PTT change within the patience, or none.
std::optional<ptt_change> next_change(simulated_station &station)
{
    const QDeadlineTimer deadline(patience_ms);
    while (!deadline.hasExpired()) {
        const std::vector<ptt_change> changes = station.wait_for_changes(50);
        if (!changes.empty())
            return changes.front();
        if (!station.running())
            return std::nullopt;
    }
    return std::nullopt;
}

// A station keyed by a loud tone that lasts longer than any test here, in
// the card's format; `extra` settings added, and with `blocked` its stdout
// and stderr into a full pipe nobody reads.
bool keyed_station(simulated_station &station, QString &error, card_format format = {},
                   const QMap<QString, QString> &extra = {}, bool blocked = false)
{
    // s = 0, a = 0: the first loud loop keys, the first quiet one releases.
    QMap<QString, QString> settings{{"t", "Stille"}, {"i", "1000"}, {"s", "0"},
                                    {"a", "0"},      {"x", "0"},    {"y", "0"}};
    settings.insert(extra);
    if (!station.prepare(screen_kind::offscreen, settings, error) ||
        (blocked && !station.run().block_output(error)) || !station.start(program, error))
        return false;
    station.play(capture_audio(format).add(8000, 2000).raw(0)); // about 93 s
    const std::optional<ptt_change> keyed = next_change(station);
    if (!keyed || !keyed->on) {
        error = QStringLiteral("not keyed by the tone; it said: ") + station.run().std_err();
        return false;
    }
    return true;
}

} // namespace

class tst_stalled_card : public QObject {
    Q_OBJECT
private slots:
    void releases_at_once_and_keys_again_when_audio_flows_data();
    void releases_at_once_and_keys_again_when_audio_flows();
    void ends_on_a_signal_while_the_card_is_silent_data();
    void ends_on_a_signal_while_the_card_is_silent();
    void blocked_output_holds_up_no_release_data();
    void blocked_output_holds_up_no_release();
};

void tst_stalled_card::releases_at_once_and_keys_again_when_audio_flows_data()
{
    QTest::addColumn<card_kind>("card");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("behind the sound server, 22000 Hz 2 ch")
        << card_kind::sound_server << 22000 << 2;
    // A USB codec read as itself: its loop holds 2234 frames, the same 46.5 ms.
    QTest::newRow("read directly, 48000 Hz 1 ch") << card_kind::direct << 48000 << 1;
}

void tst_stalled_card::releases_at_once_and_keys_again_when_audio_flows()
{
    QFETCH(card_kind, card);
    QFETCH(int, rate);
    QFETCH(int, channels);
    const card_format format{rate, channels};
    simulated_station station(card, format);
    QString error;
    QVERIFY2(keyed_station(station, error, format), qPrintable(error));
    // Read in the card's own format when it is not Kelmora's, and said so.
    QVERIFY2(station.run().std_out().contains("format=") == !format.is_kelmoras(),
             qPrintable(station.run().std_out()));

    const qint64 paused = monotonic_ns();
    station.pause_sound(true);
    const std::optional<ptt_change> released = next_change(station);
    QVERIFY2(released && !released->on, qPrintable(station.run().std_err()));
    // Two buffers past the due time of the buffer that did not come, plus
    // the buffer itself: about 0.15 s.
    qInfo("paused to released: %.1f ms", double(released->ns - paused) / double(ms));
    QVERIFY2(
        released->ns - paused < 250 * ms,
        qPrintable(QString("released %1 ms after the pause").arg((released->ns - paused) / ms)));
    QVERIFY2(station.run().wait_for_stderr("liefert keinen Ton mehr; neuer Versuch jede Sekunde. "
                                           "PTT ist aus.",
                                           patience_ms),
             qPrintable(station.run().std_err()));

    // Tried again about once a second while silent: never keyed meanwhile.
    QTest::qWait(2500);
    for (const ptt_change &change : station.wait_for_changes(0))
        QVERIFY2(!change.on, "keyed while the card was silent");
    QVERIFY(station.running());

    station.pause_sound(false);
    const std::optional<ptt_change> again = next_change(station);
    QVERIFY2(again && again->on, qPrintable(station.run().std_err()));
    QVERIFY2(station.run().wait_for_stderr("Kelmora: Störung vorbei, die Tastung läuft wieder.",
                                           patience_ms),
             qPrintable(station.run().std_err()));
    QVERIFY(station.stop());
    QCOMPARE(station.exit_code(), 0);
}

void tst_stalled_card::ends_on_a_signal_while_the_card_is_silent_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM once") << 1;
    // The self-pipe of the signal handler held about 280 wake-ups; a handler
    // that then blocked hung the program for good.
    QTest::newRow("a burst of 500 SIGINTs") << 500;
}

void tst_stalled_card::ends_on_a_signal_while_the_card_is_silent()
{
    QFETCH(int, count);
    simulated_station station;
    QString error;
    QVERIFY2(keyed_station(station, error), qPrintable(error));
    station.pause_sound(true);

    const qint64 asked = monotonic_ns();
    const auto pid = static_cast<pid_t>(station.run().pid());
    for (int n = 0; n < count; ++n)
        ::kill(pid, count == 1 ? SIGTERM : SIGINT);
    QVERIFY2(station.run().wait_for_finished(patience_ms), "still running after the signals");
    const qint64 ended = monotonic_ns();
    QVERIFY2(ended - asked < 1000 * ms,
             qPrintable(QString("ended %1 ms after the signal").arg((ended - asked) / ms)));

    // Off at the end: the last request of each line cleared it (the loop
    // and a signal's emergency release may clear them at the same time),
    // and the port was left to hang up on close.
    const std::vector<line_event> events = station.run().line_events();
    for (const QString line : {"DTR", "RTS"}) {
        const auto last = std::find_if(events.rbegin(), events.rend(),
                                       [&](const line_event &e) { return e.line == line; });
        QVERIFY2(last != events.rend() && !last->on && !last->failed, qPrintable(trace_of(events)));
    }
    QVERIFY(station.run().port().hangs_up_on_close());
    if (count == 1) {
        QCOMPARE(station.exit_code(), 0);
        QVERIFY2(station.run().std_err().contains("Kelmora endet. PTT ist aus."),
                 qPrintable(station.run().std_err()));
    }
}

void tst_stalled_card::blocked_output_holds_up_no_release_data()
{
    QTest::addColumn<bool>("stall"); // the card goes silent while keyed
    QTest::addColumn<QString>("tot");
    QTest::newRow("the card stalls while keyed") << true << QString();
    QTest::newRow("tot = 1 runs out") << false << QStringLiteral("1");
}

void tst_stalled_card::blocked_output_holds_up_no_release()
{
    // stdout and stderr into a pipe that is full and never read, as a
    // terminal stopped with Ctrl+S: the START line, every fault message and
    // log line wait there. None of it may hold up a release or the end.
    QFETCH(bool, stall);
    QFETCH(QString, tot);
    simulated_station station;
    QString error;
    QMap<QString, QString> extra;
    if (!tot.isEmpty())
        extra.insert("tot", tot);
    QVERIFY2(keyed_station(station, error, {}, extra, true), qPrintable(error));
    const qint64 keyed = monotonic_ns();

    if (stall)
        station.pause_sound(true);
    const qint64 from = stall ? monotonic_ns() : keyed;
    const std::optional<ptt_change> released = next_change(station);
    QVERIFY2(released && !released->on, "not released");
    qInfo("%s to released: %.1f ms", stall ? "paused" : "keyed",
          double(released->ns - from) / double(ms));
    if (stall) {
        QVERIFY2(
            released->ns - from < 1000 * ms,
            qPrintable(QString("released %1 ms after the pause").arg((released->ns - from) / ms)));
    } else {
        // Released at the time-out, to within a few loops.
        QVERIFY2(released->ns - from < 1300 * ms,
                 qPrintable(QString("released after %1 ms").arg((released->ns - from) / ms)));
    }

    // Never raised again meanwhile: while the card is silent, and while the
    // time-out holds PTT off (the tone goes on).
    QTest::qWait(2000);
    for (const ptt_change &change : station.wait_for_changes(0))
        QVERIFY2(!change.on, "keyed again");
    QVERIFY(station.running());

    // The first SIGTERM ends it, promptly, with the lines cleared.
    const qint64 asked = monotonic_ns();
    ::kill(static_cast<pid_t>(station.run().pid()), SIGTERM);
    QVERIFY2(station.run().wait_for_finished(patience_ms), "still running after SIGTERM");
    const qint64 ended = monotonic_ns();
    qInfo("SIGTERM to the end: %.1f ms", double(ended - asked) / double(ms));
    QVERIFY2(ended - asked < 2000 * ms,
             qPrintable(QString("ended %1 ms after the signal").arg((ended - asked) / ms)));
    QCOMPARE(station.exit_code(), 0);
    const std::vector<line_event> events = station.run().line_events();
    for (const QString line : {"DTR", "RTS"}) {
        const auto last = std::find_if(events.rbegin(), events.rend(),
                                       [&](const line_event &e) { return e.line == line; });
        QVERIFY2(last != events.rend() && !last->on && !last->failed, qPrintable(trace_of(events)));
    }
}

QTEST_GUILESS_MAIN(tst_stalled_card)
#include "tst_stalled_card.moc"
