// kelmora-bench-gpio: the real Kelmora keying through a GPIO pin of a USB
// sound chip (ptt = cm108) on the simulated station (the card ALSA reads
// directly), beside the same run keying DTR: from the end of the buffer
// that decides to the report the hidraw stand-in takes, and to the DTR
// change the line recorder sees. Prints Markdown rows. See bench/gpio.
#include "hidraw_bench.h"
#include "latency.h"
#include "onset_audio.h"
#include "simulated_station.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace kelmora::bench;
using kelmora::testbench::hid_report;
using kelmora::testbench::hidraw_bench;
using kelmora::testbench::ptt_change;
using kelmora::testbench::simulated_station;

namespace {

constexpr int loud_peak = 10000;
constexpr int start_wait_ms = 20000;
// Time between the START line and the first audio.
constexpr int settle_ms = 2000;
// Left after playback for the last release to arrive before the changes are evaluated.
constexpr int last_change_ms = 500;
// s = 0 keys on the first loud loop, a = 0 releases on the first quiet one.
const QMap<QString, QString> keying{{"t", "Bench"}, {"i", "1000"}, {"s", "0"},
                                    {"a", "0"},     {"x", "0"},    {"y", "0"}};

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "kelmora-bench-gpio: %s\n", text.toUtf8().constData());
    std::exit(1);
}

// Without a target the third cell stays blank. The flush makes each row appear at once even when
// stdout is a pipe.
void row(const QString &what, const QString &value, const QString &target = {})
{
    std::printf("| %s | %s | %s |\n", what.toUtf8().constData(), value.toUtf8().constData(),
                target.toUtf8().constData());
    std::fflush(stdout);
}

// The row labels rely on this order: 1.234, 2.5 and 3 give "1.23 / 2.50 / 3.00 ms".
QString ms3(const spread &s)
{
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(s.median, 0, 'f', 2)
        .arg(s.p99, 0, 'f', 2)
        .arg(s.max, 0, 'f', 2);
}

// Waits in slices of at most 100 ms, so 250 ms takes about three, and returns early if the program
// exits. Callers that need it alive must check running() afterwards. The lower bound of 1 covers a
// deadline that expires between the loop's test and the call.
void wait_while_running(simulated_station &station, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && station.running())
        station.run().wait_for_finished(
            static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
}

// Kelmora keying GPIO 3 of the stand-in's node; returns once its START line
// is out (the node opened, the pin low, the card open).
void start_on_the_pin(simulated_station &station, const hidraw_bench &bench, const QString &node,
                      const QString &program)
{
    QString error;
    if (!station.prepare(kelmora::testbench::screen_kind::offscreen, keying, error))
        fail(error);
    // Copied from keying, which has no serial port, so the config written below names the pin as
    // the only way to key.
    QMap<QString, QString> values = keying;
    values.insert("ptt", "cm108");
    values.insert("cm108", node);
    values.insert("c", QString::number(station.sound_card()));
    if (!station.run().write_config(values, error))
        fail(error);
    // setpriv has the kernel send SIGTERM to Kelmora when this process dies. That matters because
    // fail() leaves through std::exit(), which does not run the destructors of local objects such
    // as the station.
    if (!station.run().start(QStringLiteral("setpriv"),
                             {QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), program},
                             bench.environment(), error))
        fail(error);
    const QDeadlineTimer deadline(start_wait_ms);
    // Polls every 10 ms. An early exit of the program ends the wait at once instead of using up
    // the whole start_wait_ms.
    while (!station.run().std_out().contains(QStringLiteral(" START ptt="))) {
        if (!station.running() || deadline.hasExpired())
            fail(QStringLiteral("%1 did not start listening; it said:\n%2")
                     .arg(program, station.run().std_err().trimmed()));
        station.run().wait_for_finished(10);
    }
}

// The pin's changes: each report that set it another way than the one before.
std::vector<ptt_change> pin_changes(const std::vector<hid_report> &reports)
{
    std::vector<ptt_change> changes;
    // Starting from low means that a first report setting the pin low is no change. Reports low,
    // high, high, low thus give two changes, one on and one off.
    bool high = false;
    for (const hid_report &report : reports) {
        // High needs exactly five bytes with a nonzero third one; a report of another length reads
        // as low.
        const bool on = report.bytes.size() == 5 && report.bytes[2] != 0;
        // A report that carries an error is skipped and leaves the remembered level alone, so the
        // next good one is compared with the last level that took effect.
        if (report.error.isEmpty() && on != high) {
            high = on;
            changes.push_back({report.ns, on});
        }
    }
    return changes;
}

// One run of `bursts` onsets; `gpio`: keyed by the pin, else by DTR.
burst_delays run(bool gpio, const QString &program, int bursts)
{
    simulated_station station(kelmora::testbench::card_kind::direct);
    hidraw_bench bench;
    if (gpio) {
        start_on_the_pin(station, bench, bench.plug(QStringLiteral("hidraw0")), program);
    } else {
        QString error;
        if (!station.prepare(kelmora::testbench::screen_kind::offscreen, keying, error) ||
            !station.start(program, error))
            fail(error);
    }
    wait_while_running(station, settle_ms);
    // With 64 bursts the step is 16 frames, so the onsets cover the 1024 positions of a buffer
    // evenly. Above 1024 bursts the division gives 0, and max() keeps the step at one frame.
    const onset_audio audio = make_onset_audio(bursts, std::max(1, 1024 / bursts), loud_peak);
    const std::int64_t start = station.play(audio.raw);
    // Multiplies before dividing to keep the fraction: frame 22000 falls exactly 1 s after start,
    // whereas a truncated 45454 ns per frame would be 12 µs short by then.
    const auto due = [&](std::int64_t frame) { return start + frame * 1'000'000'000 / 22000; };
    std::vector<ptt_change> changes;
    // Collects line changes while the audio plays, and stops early if Kelmora exits; the check
    // after the loop reports that.
    while (station.playing() && station.running()) {
        for (const ptt_change &c : station.wait_for_changes(100))
            changes.push_back(c);
    }
    wait_while_running(station, last_change_ms);
    if (!station.running())
        fail(QStringLiteral("Kelmora ended during the run; it said:\n%1")
                 .arg(station.run().std_err().trimmed()));
    // Picks up what came in during the wait above, such as the last burst's release; the zero
    // timeout adds no further delay.
    for (const ptt_change &c : station.wait_for_changes(0))
        changes.push_back(c);
    // The pin's changes replace whatever the serial line gave. Their times are used unconverted,
    // so they must go by the same clock as start.
    if (gpio)
        changes = pin_changes(bench.reports());
    const burst_delays d = delays_of(audio.onset_frames, audio.release_frames, changes, due);
    // Printed only if something was lost. The run still counts, with its figures resting on the
    // bursts that were matched.
    if (d.missed != 0 || station.sound().dropped_chunks() != 0)
        row(QStringLiteral("bursts missed / audio chunks dropped (%1)")
                .arg(gpio ? QStringLiteral("GPIO") : QStringLiteral("DTR")),
            QStringLiteral("%1 / %2").arg(d.missed).arg(station.sound().dropped_chunks()),
            QStringLiteral("0 / 0"));
    return d;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Measures Kelmora keying a GPIO pin, beside DTR, on the simulated station."));
    options.addHelpOption();
    const QCommandLineOption bursts_option(QStringLiteral("bursts"),
                                           QStringLiteral("Onsets to key on in each run."),
                                           QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption program_option(
        QStringLiteral("kelmora"), QStringLiteral("The Kelmora program to measure."),
        QStringLiteral("path"), QStringLiteral(KELMORA_PROGRAM));
    options.addOptions({bursts_option, program_option});
    options.process(app);
    // toInt() gives 0 for text that is not a number, so the test below rejects that as well.
    const int bursts = options.value(bursts_option).toInt();
    if (bursts < 1)
        fail(QStringLiteral("--bursts takes a number of 1 or more"));
    const QString program = options.value(program_option);

    // The runs follow one another, so the two Kelmora processes never compete for the processor,
    // and DTR serves as the reference for the pin.
    const burst_delays dtr = run(false, program, bursts);
    const burst_delays pin = run(true, program, bursts);
    // The count is the number of delays measured, which can be lower than the number of bursts
    // asked for.
    row(QStringLiteral("deciding buffer's end → DTR on (median / p99 / max, %1 onsets)")
            .arg(dtr.key_after_buffer.size()),
        ms3(spread_of(dtr.key_after_buffer)), QStringLiteral("median < 2 ms"));
    row(QStringLiteral("deciding buffer's end → GPIO report high (%1 onsets)")
            .arg(pin.key_after_buffer.size()),
        ms3(spread_of(pin.key_after_buffer)), QStringLiteral("as DTR"));
    row(QStringLiteral("deciding buffer's end → DTR off"), ms3(spread_of(dtr.release_after_buffer)),
        QStringLiteral("median < 2 ms"));
    row(QStringLiteral("deciding buffer's end → GPIO report low"),
        ms3(spread_of(pin.release_after_buffer)), QStringLiteral("as DTR"));
    return 0;
}
