// kelmora-bench-cat-station: the real Kelmora keying by CAT on the simulated
// station (the card ALSA reads directly), through a real rigctld serving
// Hamlib's dummy rig: from the end of the buffer that decides to the moment
// rigctld carries out PTT on or off. Prints Markdown rows. See
// bench/cat-station.
#include "latency.h"
#include "onset_audio.h"
#include "rig_daemon.h"
#include "simulated_station.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>

using namespace kelmora::bench;
using kelmora::testbench::ptt_change;
using kelmora::testbench::rig_daemon;
using kelmora::testbench::simulated_station;

namespace {

constexpr int loud_peak = 10000;
constexpr int start_wait_ms = 20000;
constexpr int settle_ms = 2000;
// Past the last release: rigctld carries it out well within this.
constexpr int last_change_ms = 500;

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "kelmora-bench-cat-station: %s\n", text.toUtf8().constData());
    std::exit(1);
}

void row(const QString &what, const QString &value, const QString &target = {})
{
    std::printf("| %s | %s | %s |\n", what.toUtf8().constData(), value.toUtf8().constData(),
                target.toUtf8().constData());
    std::fflush(stdout);
}

QString ms3(const spread &s, int decimals)
{
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(s.median, 0, 'f', decimals)
        .arg(s.p99, 0, 'f', decimals)
        .arg(s.max, 0, 'f', decimals);
}

std::int64_t ns_of(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// CLOCK_REALTIME minus CLOCK_MONOTONIC: rigctld stamps its trace by the
// first, the feed's due times and the bench go by the second. Of many
// readings the one taken between the two closest monotonic readings, so
// that a preemption in between does not shift it.
std::int64_t realtime_offset_ns()
{
    std::int64_t best_width = std::numeric_limits<std::int64_t>::max(), offset = 0;
    for (int n = 0; n < 1000; ++n) {
        const std::int64_t before = ns_of(CLOCK_MONOTONIC);
        const std::int64_t real = ns_of(CLOCK_REALTIME);
        const std::int64_t after = ns_of(CLOCK_MONOTONIC);
        if (after - before < best_width) {
            best_width = after - before;
            offset = real - (before + (after - before) / 2);
        }
    }
    return offset;
}

// Waits `ms` while Kelmora runs, reading its output so that it never blocks
// on a full pipe.
void wait_while_running(simulated_station &station, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && station.running())
        station.run().wait_for_finished(
            static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
}

// Kelmora on the direct card with `ptt = cat` and no serial port; returns
// once it has opened the rig and the card (its START line is out).
void start_kelmora(simulated_station &station, const QString &program, const rig_daemon &daemon)
{
    // s = 0 keys on the first loud loop, a = 0 releases on the first quiet one.
    const QMap<QString, QString> keying{{"t", "Bench"}, {"i", "1000"}, {"s", "0"},
                                        {"a", "0"},     {"x", "0"},    {"y", "0"}};
    QString error;
    if (!station.prepare(kelmora::testbench::screen_kind::offscreen, keying, error))
        fail(error);
    // prepare() names the station's pty as p; by CAT there is no port at all.
    QMap<QString, QString> values = keying;
    values.insert("ptt", "cat");
    values.insert("rig", "2");
    values.insert("rig_port", daemon.address());
    values.insert("c", QString::number(station.sound_card()));
    if (!station.run().write_config(values, error))
        fail(error);
    // As simulated_station::start() does, without waiting for DTR: SIGTERM
    // should this process die, so no Kelmora is left behind.
    if (!station.run().start(QStringLiteral("setpriv"),
                             {QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), program}, {},
                             error))
        fail(error);
    const QDeadlineTimer deadline(start_wait_ms);
    while (!station.run().std_out().contains(QStringLiteral(" START ptt="))) {
        if (!station.running() || deadline.hasExpired())
            fail(QStringLiteral("%1 did not start listening (exit code %2); it said:\n%3")
                     .arg(program)
                     .arg(station.exit_code())
                     .arg(station.run().std_err().trimmed()));
        station.run().wait_for_finished(10);
    }
}

// The raw data, for a closer look: one "burst <onset due ns> <release due
// ns>" line per burst, one "on|off <ns>" per command rigctld carried out
// (all on CLOCK_MONOTONIC); beside it rigctld's trace and Kelmora's stderr.
void write_dump(const QString &path, const onset_audio &audio,
                const std::vector<ptt_change> &changes,
                const std::function<std::int64_t(std::int64_t)> &due, const rig_daemon &daemon,
                simulated_station &station)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    for (std::size_t k = 0; k < audio.onset_frames.size(); ++k)
        file.write(QStringLiteral("burst %1 %2\n")
                       .arg(due(audio.onset_frames[k]))
                       .arg(due(audio.release_frames[k]))
                       .toUtf8());
    for (const ptt_change &c : changes)
        file.write(QStringLiteral("%1 %2\n").arg(c.on ? "on" : "off").arg(c.ns).toUtf8());
    const QString trace = path + QStringLiteral("-rigctld.log");
    QFile::remove(trace);
    QFile err(path + QStringLiteral("-stderr"));
    if (!QFile::copy(daemon.log_path(), trace) ||
        !err.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        err.write(station.run().std_err().toUtf8()) < 0)
        fail(QStringLiteral("cannot write %1-rigctld.log or %1-stderr").arg(path));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Measures Kelmora keying by CAT on the simulated station in real time."));
    options.addHelpOption();
    const QCommandLineOption bursts_option(QStringLiteral("bursts"),
                                           QStringLiteral("Onsets to key on (745 ms each)."),
                                           QStringLiteral("n"), QStringLiteral("128"));
    const QCommandLineOption program_option(
        QStringLiteral("kelmora"), QStringLiteral("The Kelmora program to measure."),
        QStringLiteral("path"), QStringLiteral(KELMORA_PROGRAM));
    const QCommandLineOption dump_option(
        QStringLiteral("dump"),
        QStringLiteral("Write the run's raw data to <file>, rigctld's trace to <file>-rigctld.log "
                       "and Kelmora's stderr to <file>-stderr."),
        QStringLiteral("file"));
    options.addOptions({bursts_option, program_option, dump_option});
    options.process(app);
    const int bursts = options.value(bursts_option).toInt();
    if (bursts < 1)
        fail(QStringLiteral("--bursts takes a number of 1 or more"));

    rig_daemon daemon;
    QString error;
    if (!daemon.start(error))
        fail(error);
    simulated_station station(kelmora::testbench::card_kind::direct);
    start_kelmora(station, options.value(program_option), daemon);
    wait_while_running(station, settle_ms);

    // Onsets stepping 1024 / bursts frames through the buffer.
    const onset_audio audio = make_onset_audio(bursts, std::max(1, 1024 / bursts), loud_peak);
    const std::int64_t offset = realtime_offset_ns();
    const std::int64_t start = station.play(audio.raw);
    const auto due = [&](std::int64_t frame) { return start + frame * 1'000'000'000 / 22000; };
    while (station.playing() && station.running())
        wait_while_running(station, 100);
    wait_while_running(station, last_change_ms);
    const std::int64_t offset_drift = realtime_offset_ns() - offset;
    if (!station.running())
        fail(QStringLiteral("Kelmora ended during the run; it said:\n%1")
                 .arg(station.run().std_err().trimmed()));

    // The commands rigctld carried out, on the monotonic clock; those from
    // before the feed (PTT off at open) match no burst.
    std::vector<ptt_change> changes;
    for (const rig_daemon::ptt_command &c : daemon.timed_ptt_commands())
        changes.push_back({c.realtime_ns - offset, c.on});
    const burst_delays d = delays_of(audio.onset_frames, audio.release_frames, changes, due);
    if (options.isSet(dump_option))
        write_dump(options.value(dump_option), audio, changes, due, daemon, station);

    row(QStringLiteral("keying: first loud frame due → rigctld carries out PTT on (median / p99 / "
                       "max, %1 onsets)")
            .arg(d.keying.size()),
        ms3(spread_of(d.keying), 1), QStringLiteral("median < 25 ms, max < 50 ms"));
    row(QStringLiteral("  its floor: the deciding buffer's last frame due"),
        ms3(spread_of(d.key_floor), 1), QStringLiteral("0 to 46.5 ms, 23 on average"));
    row(QStringLiteral("  deciding buffer's end → rigctld carries out PTT on"),
        ms3(spread_of(d.key_after_buffer), 2), QStringLiteral("< 5 ms more than DTR on"));
    row(QStringLiteral("release: first quiet frame due → rigctld carries out PTT off"),
        ms3(spread_of(d.release), 1));
    row(QStringLiteral("  its floor: the first all-quiet buffer's end"),
        ms3(spread_of(d.release_floor), 1), QStringLiteral("46.5 to 93 ms"));
    row(QStringLiteral("  deciding buffer's end → rigctld carries out PTT off"),
        ms3(spread_of(d.release_after_buffer), 2), QStringLiteral("< 5 ms more than DTR off"));
    if (d.missed != 0 || station.sound().dropped_chunks() != 0)
        row(QStringLiteral("bursts missed / audio chunks dropped"),
            QStringLiteral("%1 / %2").arg(d.missed).arg(station.sound().dropped_chunks()),
            QStringLiteral("0 / 0"));
    // rigctld's times go by CLOCK_REALTIME: a step or slew of it during the
    // run shifts every figure above by up to this much.
    row(QStringLiteral("  CLOCK_REALTIME − CLOCK_MONOTONIC, change over the run"),
        QStringLiteral("%1 µs").arg(double(offset_drift) / 1e3, 0, 'f', 1),
        QStringLiteral("≪ 1 ms"));
    return 0;
}
