// kelmora-bench: measures the real Kelmora on the simulated station, in
// real time, and prints a Markdown table. See bench/run.
#include "bench_station.h"
#include "latency.h"
#include "onset_audio.h"
#include "process_tools.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <functional>
#include <thread>

using namespace kelmora::bench;
using kelmora::testbench::line_event;
using kelmora::testbench::ptt_change;

namespace {

// s = 0 keys on the first loud loop, a = 0 releases on the first quiet one,
// x = 0 makes the very first quiet loop a released one: every loop reports.
const QMap<QString, QString> reporting{{"t", "Bench"}, {"i", "1000"}, {"s", "0"},
                                       {"a", "0"},     {"x", "0"},    {"y", "0"}};
// A release delay no quiet run reaches: every loop on silence is a hold
// loop, so the window is never written and the loop alone is measured.
QMap<QString, QString> holding()
{
    // insert() replaces the value of an existing key, so only the release delay differs from the
    // reporting settings, and reporting itself stays unchanged because this is a copy.
    QMap<QString, QString> values = reporting;
    values.insert("a", "1000000000");
    return values;
}
// Ten times the threshold i = 1000 in the settings above, so a burst is clearly loud.
constexpr int loud_peak = 10000;
// Slept between starting a station and taking the first mark, so that start-up work stays out of
// the CPU, allocation and memory figures.
constexpr int settle_ms = 2000;

using kelmora::testbench::card_format;
using kelmora::testbench::card_kind;

// The card a run measures: its kind, and the one format a direct card
// takes (Kelmora reads it in that format, a loop of its frames).
struct bench_card {
    card_kind kind;
    card_format format;
    int chunk = 0; // frames the direct card's feed writes at a time; 0: 5.8 ms
};

// Prints one table row; without a target the last cell stays empty. The flush shows each result as
// soon as it is measured, also when stdout is a pipe or a file, where it would otherwise sit in
// the buffer through the long runs.
void row(const QString &what, const QString &value, const QString &target = {})
{
    std::printf("| %s | %s | %s |\n", what.toUtf8().constData(), value.toUtf8().constData(),
                target.toUtf8().constData());
    std::fflush(stdout);
}

QString ms3(const spread &s)
{
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(s.median, 0, 'f', 1)
        .arg(s.p99, 0, 'f', 1)
        .arg(s.max, 0, 'f', 1);
}

// Relates CPU time to elapsed time, so 0.6 s of CPU in a 60 s stretch reads 1.00 % of a core and
// 36.0 s per hour. Several busy threads together can exceed 100 %. The stretch must have a length,
// since it is the divisor.
QString cpu_text(const stretch &s)
{
    const double share = double(s.cpu_ns) / double(s.ns);
    const QString total = QStringLiteral("%1 % of a core (%2 s per hour)")
                              .arg(share * 100, 0, 'f', 2)
                              .arg(share * 3600, 0, 'f', 1);
    // No CPU time in the sound thread means there is nothing to split off, so the second part is
    // left out.
    if (s.sound_cpu_ns == 0)
        return total;
    return total + QStringLiteral(", of which %1 % in libpulse's thread")
                       .arg(double(s.sound_cpu_ns) / double(s.ns) * 100, 0, 'f', 2);
}

// CPU time per listening loop, all threads: what a slower machine must
// find once every 46.5 ms, whatever its number of cores. The wake-ups are
// what the period layout changes, and they do not depend on how busy the
// machine is.
QString loop_cpu_text(const stretch &s, double loops)
{
    // Nanoseconds over loops over 1000 gives microseconds: 4.65 ms of CPU in 10 loops reads 465 µs
    // per loop. The caller passes loops as a number that may be a fraction, because hold loops are
    // estimated from the time; it must not be 0.
    QString text = QStringLiteral("%1 µs per loop, all threads")
                       .arg(double(s.cpu_ns) / loops / 1e3, 0, 'f', 0);
    if (s.sound_cpu_ns != 0)
        text += QStringLiteral(", of which %1 µs in libpulse's thread")
                    .arg(double(s.sound_cpu_ns) / loops / 1e3, 0, 'f', 0);
    text += QStringLiteral("; %1 wake-ups per loop").arg(double(s.sleeps) / loops, 0, 'f', 1);
    // Tested apart from the CPU time above, so each figure of the sound thread appears only when
    // it has something to show.
    if (s.sound_sleeps != 0)
        text += QStringLiteral(", %1 in libpulse's thread")
                    .arg(double(s.sound_sleeps) / loops, 0, 'f', 1);
    return text;
}

QString allocation_text(const stretch &s, double loops)
{
    // Both counts are divided by the same loops: the first covers the event loop's thread alone,
    // the one in brackets all threads. The loop count is printed too, so that a reader can turn
    // the averages back into totals.
    return QStringLiteral("%1 per loop on the event loop's thread (%2 in all), %3 loops")
        .arg(double(s.main_allocations) / loops, 0, 'f', 2)
        .arg(double(s.all_allocations) / loops, 0, 'f', 2)
        .arg(loops, 0, 'f', 0);
}

QString seconds(const stretch &s)
{
    return QString::number(double(s.ns) / 1e9, 'f', 0) + QStringLiteral(" s");
}

QString machine()
{
    // The first "model name" line is enough, as the file repeats it for each logical processor.
    // Where the file cannot be read or has no such line, as on many ARM systems, the model stays
    // "unknown CPU".
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QString model = QStringLiteral("unknown CPU");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    return QStringLiteral("%1 cores (nproc), %2")
        .arg(std::thread::hardware_concurrency())
        .arg(model);
}

// The raw data of a latency run, for a closer look: one "burst <onset due
// ns> <release due ns>" line per burst, one "on|off <ns>" per PTT change.
void write_dump(const QString &path, const onset_audio &audio,
                const std::vector<ptt_change> &changes,
                const std::function<std::int64_t(std::int64_t)> &due)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Onset and release frames are parallel lists: entry k of each belongs to burst k, so both
    // must have the same length.
    for (std::size_t k = 0; k < audio.onset_frames.size(); ++k)
        file.write(QStringLiteral("burst %1 %2\n")
                       .arg(due(audio.onset_frames[k]))
                       .arg(due(audio.release_frames[k]))
                       .toUtf8());
    for (const ptt_change &c : changes)
        file.write(QStringLiteral("%1 %2\n").arg(c.on ? "on" : "off").arg(c.ns).toUtf8());
}

// Measures how fast Kelmora keys and releases: plays bursts with known onset frames, collects the
// PTT changes while they play, and compares their times with the times at which the frames were
// due. The CPU, allocation and memory figures come from two marks around the playback.
void latency_run(const bench_card &card, const QString &program, int bursts, const QString &dump)
{
    bench_station bench(card.kind, card.format, card.chunk, program, reporting);
    // Onsets stepping a buffer / bursts frames through the buffer.
    const int buffer = card.format.loop_frames();
    // The step moves each onset to another place in the buffer, so that the delays cover all
    // waiting times. With a 1024-frame buffer and 256 bursts it is 4 frames; with more bursts than
    // frames the division gives 0, and max() raises it to 1 so that the onsets still move.
    const onset_audio audio =
        make_onset_audio(bursts, std::max(1, buffer / bursts), loud_peak, card.format);
    QThread::msleep(settle_ms);
    const mark before = mark_now(bench);
    const std::int64_t start = bench.station.play(audio.raw);
    // Turns a frame number into the time it is due, counted from the start of playback: at 22000
    // Hz, frame 11000 is due 0.5 s after start. Multiplying before dividing keeps the fraction of
    // a second, and 64 bits hold the product for more than two days of audio at 48000 Hz.
    const auto due = [&](std::int64_t frame) {
        return start + frame * 1'000'000'000 / card.format.rate;
    };
    std::vector<ptt_change> changes;
    // Ends with the audio, or early if Kelmora stops running, which would otherwise leave the loop
    // waiting for changes that cannot come.
    while (bench.station.playing() && bench.station.running()) {
        for (const ptt_change &c : bench.station.wait_for_changes(100))
            changes.push_back(c);
    }
    const stretch s = between(before, mark_now(bench));
    // Picks up changes that arrived after the last pass of the loop, or the final release could be
    // missing. The second mark is taken first, so this collecting is not part of the measured
    // stretch.
    for (const ptt_change &c : bench.station.wait_for_changes(0))
        changes.push_back(c);
    const burst_delays d =
        delays_of(audio.onset_frames, audio.release_frames, changes, due, buffer);
    if (!dump.isEmpty())
        write_dump(dump, audio, changes, due);

    // The total delay of keying; the two rows below split it. The floor is the wait until the
    // buffer holding the first loud frame is full, which no faster program could shorten: nearly a
    // whole buffer if the burst starts at its beginning, almost nothing if it starts at its end.
    // What remains after the buffer's end is Kelmora's share.
    row(QStringLiteral("keying: first loud frame due → DTR on (median / p99 / max, %1 onsets)")
            .arg(d.keying.size()),
        ms3(spread_of(d.keying)), QStringLiteral("median < 25 ms, max < 50 ms"));
    row(QStringLiteral("  its floor: the deciding buffer's last frame due"),
        ms3(spread_of(d.key_floor)), QStringLiteral("0 to 46.5 ms, 23 on average"));
    row(QStringLiteral("  deciding buffer's end → DTR on"), ms3(spread_of(d.key_after_buffer)),
        QStringLiteral("median < 2 ms"));
    row(QStringLiteral("release: first quiet frame due → DTR off"), ms3(spread_of(d.release)));
    // A release needs a buffer without a loud frame. If the quiet starts just after a buffer has
    // begun, that buffer still counts as loud and the next must fill as well, so the floor lies
    // between one and two buffers.
    row(QStringLiteral("  its floor: the first all-quiet buffer's end"),
        ms3(spread_of(d.release_floor)), QStringLiteral("46.5 to 93 ms"));
    row(QStringLiteral("  deciding buffer's end → DTR off"), ms3(spread_of(d.release_after_buffer)),
        QStringLiteral("median < 2 ms"));
    // Printed only when something went wrong, because a missed burst or a dropped chunk puts the
    // delays above in doubt.
    if (d.missed != 0 || bench.station.sound().dropped_chunks() != 0)
        row(QStringLiteral("bursts missed / audio chunks dropped"),
            QStringLiteral("%1 / %2").arg(d.missed).arg(bench.station.sound().dropped_chunks()),
            QStringLiteral("0 / 0"));
    row(QStringLiteral("CPU keying and releasing, every loop reported (%1)").arg(seconds(s)),
        cpu_text(s), QStringLiteral("< 1 % of a core"));
    row(QStringLiteral("  CPU per loop"), loop_cpu_text(s, double(s.loops)));
    row(QStringLiteral("  heap allocations"), allocation_text(s, double(s.loops)), QString());
    row(QStringLiteral("peak resident memory (VmHWM)"),
        QStringLiteral("%1 MB").arg(double(s.peak_rss_kb) / 1024, 0, 'f', 1),
        QStringLiteral("< 60 MB"));
}

// Measures Kelmora on silence, with nothing played. The argument reports must fit the settings:
// true where every loop reports itself, false where hold loops stay silent, because it decides how
// the loops are counted below.
void idle_run(const bench_card &card, const QString &program,
              const QMap<QString, QString> &settings, bool reports, int idle_s)
{
    bench_station bench(card.kind, card.format, card.chunk, program, settings, reports);
    QThread::msleep(settle_ms);
    const mark before = mark_now(bench);
    // The cast comes before the multiplication: 60 times 1,000,000,000 does not fit in a 32-bit
    // int.
    const std::int64_t until =
        kelmora::testbench::monotonic_ns() + std::int64_t(idle_s) * 1'000'000'000;
    // The changes are fetched and thrown away, as only the time matters here. If Kelmora stops
    // early the stretch is shorter, and the figures are scaled by its real length, not by idle_s.
    while (kelmora::testbench::monotonic_ns() < until && bench.station.running())
        bench.station.wait_for_changes(200);
    const stretch s = between(before, mark_now(bench));
    const QString what = reports ? QStringLiteral("silence, every loop a released one")
                                 : QStringLiteral("silence, every loop a hold one");
    row(QStringLiteral("CPU idle, %1 (%2, scaled to an hour)").arg(what, seconds(s)), cpu_text(s),
        QStringLiteral("< 1 % of a core"));
    // Hold loops report nothing: count them by the time.
    const double loops_per_s = double(card.format.rate) / card.format.loop_frames();
    // Example for the estimate: at 22000 Hz with loops of 1024 frames there are about 21.5 loops a
    // second, so 60 s count as about 1289.
    const double loops = reports ? double(s.loops) : double(s.ns) / 1e9 * loops_per_s;
    row(QStringLiteral("  CPU per loop"), loop_cpu_text(s, loops));
    row(QStringLiteral("  heap allocations"), allocation_text(s, loops),
        QStringLiteral("0 per loop"));
    // An hour has 3.6e12 ns, so a growth of 10 kB in 60 s reads 600 kB per hour. A short run
    // therefore magnifies small steps in memory use.
    row(QStringLiteral("  resident memory growth"),
        QStringLiteral("%1 kB (%2 kB per hour), peak %3 MB")
            .arg(s.rss_growth_kb)
            .arg(double(s.rss_growth_kb) * 3.6e12 / double(s.ns), 0, 'f', 0)
            .arg(double(s.peak_rss_kb) / 1024, 0, 'f', 1));
}

// Starts a new station for each sample and takes the times from the log of line requests, measured
// from the moment the program was started.
void startup_runs(const bench_card &card, const QString &program, int starts)
{
    std::vector<double> first_tick, port_open;
    for (int n = 0; n < starts; ++n) {
        bench_station bench(card.kind, card.format, card.chunk, program, reporting);
        std::vector<std::int64_t> dtr;
        for (const line_event &e : kelmora::testbench::read_line_log(
                 bench.station.run().file(QStringLiteral("lines.log")))) {
            if (e.line == QLatin1String("DTR"))
                dtr.push_back(e.ns);
        }
        // The first DTR request clears the lines after the port is open,
        // the second is the first (released) loop.
        if (dtr.size() >= 2) {
            port_open.push_back(double(dtr[0] - bench.station.started_ns()) / 1e6);
            first_tick.push_back(double(dtr[1] - bench.station.started_ns()) / 1e6);
        }
    }
    row(QStringLiteral("start-up: exec → first loop (median / p99 / max, %1 starts)")
            .arg(first_tick.size()),
        ms3(spread_of(first_tick)));
    row(QStringLiteral("  of which exec → port open, lines cleared"), ms3(spread_of(port_open)));
}

} // namespace

// Reads the options, chooses the cards to measure, and runs the same series on each: latency, idle
// with reports, idle on hold, start-up. The runs follow one another with a station of their own,
// so that none adds load to another's figures.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Measures Kelmora on the simulated station in real time."));
    options.addHelpOption();
    const QCommandLineOption bursts_option(QStringLiteral("bursts"),
                                           QStringLiteral("Onsets to key on (745 ms each)."),
                                           QStringLiteral("n"), QStringLiteral("256"));
    const QCommandLineOption idle_option(QStringLiteral("idle"),
                                         QStringLiteral("Seconds of each idle run."),
                                         QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption starts_option(QStringLiteral("starts"),
                                           QStringLiteral("Starts to time."), QStringLiteral("n"),
                                           QStringLiteral("10"));
    const QCommandLineOption dump_option(
        QStringLiteral("dump"),
        QStringLiteral("Write each latency run's raw data to <file>-direct and <file>-server."),
        QStringLiteral("file"));
    const QCommandLineOption program_option(
        QStringLiteral("kelmora"), QStringLiteral("The Kelmora program to measure."),
        QStringLiteral("path"), QStringLiteral(KELMORA_PROGRAM));
    const QCommandLineOption card_option(
        QStringLiteral("card"),
        QStringLiteral("The sound card: server (PulseAudio), direct (read by ALSA) or both."),
        QStringLiteral("kind"), QStringLiteral("both"));
    const QCommandLineOption format_option(
        QStringLiteral("format"),
        QStringLiteral("The one format the direct card takes, rate/channels: 48000/1 is a USB "
                       "codec read as itself."),
        QStringLiteral("rate/channels"), QStringLiteral("22000/2"));
    const QCommandLineOption chunk_option(
        QStringLiteral("chunk"),
        QStringLiteral("Frames the direct card's feed writes at a time (0: 5.8 ms, as a card's "
                       "period; a USB card delivers every millisecond)."),
        QStringLiteral("frames"), QStringLiteral("0"));
    options.addOptions({bursts_option, idle_option, starts_option, dump_option, program_option,
                        card_option, format_option, chunk_option});
    // Ends the program itself on --help or an unknown option, so the lines below see only options
    // that were understood.
    options.process(app);
    const QString program = options.value(program_option);
    const int idle_s = options.value(idle_option).toInt();
    const QString cards = options.value(card_option);
    const QStringList format_parts = options.value(format_option).split(QLatin1Char('/'));
    // value() gives an empty string for a missing part and toInt() then 0, so "48000" without
    // channels fails the check below. The size test catches what would pass otherwise, such as
    // 48000/1/2.
    const card_format direct_format{format_parts.value(0).toInt(), format_parts.value(1).toInt()};
    if (format_parts.size() != 2 || direct_format.rate <= 0 || direct_format.channels <= 0)
        fail(QStringLiteral("--format takes rate/channels, e.g. 48000/1, not %1")
                 .arg(options.value(format_option)));
    struct card_run {
        bench_card card;
        QString key, title;
    };
    // The title names the format only where it differs from Kelmora's own, and the chunk only
    // where one was set.
    QString direct_title =
        direct_format.is_kelmoras()
            ? QStringLiteral("sound card read directly by ALSA")
            : QStringLiteral("sound card read directly by ALSA, %1 Hz %2 ch only")
                  .arg(direct_format.rate)
                  .arg(direct_format.channels);
    if (options.value(chunk_option).toInt() > 0)
        direct_title +=
            QStringLiteral(", fed %1 frames at a time").arg(options.value(chunk_option));
    // The format and chunk options apply to the direct card alone; the sound server entry keeps
    // the defaults. The order here is the order of the tables' sections.
    const std::vector<card_run> all = {
        {{card_kind::direct, direct_format, options.value(chunk_option).toInt()},
         QStringLiteral("direct"),
         direct_title},
        {{card_kind::sound_server, {}},
         QStringLiteral("server"),
         QStringLiteral("sound card behind a sound server (PulseAudio)")}};
    std::vector<card_run> runs;
    for (const card_run &run : all) {
        // A name that is neither "both" nor a known kind matches no entry, which leaves runs empty
        // and leads to the message below.
        if (cards == QLatin1String("both") ||
            kelmora::testbench::card_kind_named(cards) == run.card.kind)
            runs.push_back(run);
    }
    if (runs.empty())
        fail(QStringLiteral("--card takes server, direct or both, not %1").arg(cards));
    const QString dump = options.value(dump_option);

    std::printf("Machine: %s\n\n", machine().toUtf8().constData());
    // Markdown needs the blank line printed before this header and the dashed line after it to
    // recognise a table.
    std::printf("| measure | result | target |\n|---|---|---|\n");
    for (const auto &[card, key, title] : runs) {
        row(QStringLiteral("**%1**").arg(title), QString());
        // The card's key is appended so that the second run does not overwrite the first: out
        // becomes out-direct and out-server. An empty name stays empty, which latency_run takes as
        // no dump.
        latency_run(card, program, options.value(bursts_option).toInt(),
                    dump.isEmpty() ? QString() : dump + QLatin1Char('-') + key);
        idle_run(card, program, reporting, true, idle_s);
        // The hold settings go with false, since these loops send no reports to count.
        idle_run(card, program, holding(), false, idle_s);
        startup_runs(card, program, options.value(starts_option).toInt());
    }
    return 0;
}
