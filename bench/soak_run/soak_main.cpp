// kelmora-soak: runs the real Kelmora for a long time on the simulated
// station (sound in real time from a PulseAudio source, PTT on a recorded
// pty) with speech-like audio, then reports loops, keyings, line requests,
// its memory over the run, and whether the recorded line trace keeps the
// keying rules from start to end.
#include "process_tools.h"
#include "simulated_station.h"
#include "soak_audio.h"
#include "trace_check.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace kelmora;
using namespace kelmora::testbench;

namespace {

// The settings shipped in config, but for the threshold: the soak's audio
// is quiet within ±300 and loud at 1100 or more.
const QMap<QString, QString> soak_settings{{"t", "Dauerlauf"}, {"i", "1000"}, {"s", "2"},
                                           {"a", "20"},        {"x", "0"},    {"y", "0"}};
constexpr keying_rules rules{1000, 2, 20};
constexpr int key_after = 2;      // floor(s/2) + 1
constexpr int release_after = 10; // ceil(a/2)
constexpr double loops_a_second = 22000.0 / 1024;
constexpr double settle_s = 60; // memory growth counts from here on (or half a short run)

void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString kb(std::int64_t value)
{
    return QStringLiteral("%1 kB").arg(value);
}

// Resident memory (VmRSS) in kB, or -1.
std::int64_t rss_kb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// User and system time in seconds, or -1.
double cpu_s(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are
    // the 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

int fail(const QString &text)
{
    std::fprintf(stderr, "kelmora-soak: %s\n", text.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = args.size() > 1 ? args[1].toDouble() : 3600;
    if (seconds < 30)
        return fail(QStringLiteral("usage: kelmora-soak [SECONDS, at least 30; default 3600]"));

    QString error;
    simulated_station station;
    if (!station.prepare(screen_kind::offscreen, soak_settings, error) ||
        !station.start(QStringLiteral(KELMORA_PROGRAM), error))
        return fail(error);
    const qint64 pid = station.run().pid();

    // The audio ends 5 s before the run, so the last pause is heard whole.
    const bench::soak_audio audio =
        bench::make_soak_audio(seconds - 5, key_after, release_after, 20240611);
    const std::int64_t started = monotonic_ns();
    station.play(audio.raw);
    const double cpu_at_start = cpu_s(pid);
    const std::int64_t rss_start = rss_kb(pid);
    std::int64_t rss_settled = -1;
    std::int64_t rss_max = rss_start;
    say(QStringLiteral("Kelmora (pid %1) on the simulated station for %2 s: %3 s of speech-like "
                       "audio, %4 buffers; resident %5")
            .arg(pid)
            .arg(seconds)
            .arg(audio.seconds(), 0, 'f', 0)
            .arg(audio.loud.size())
            .arg(kb(rss_start)));
    const double settled_after = std::min(settle_s, seconds / 2);

    std::int64_t next_report = started + 60'000'000'000;
    const std::int64_t end = started + std::int64_t(seconds * 1e9);
    while (monotonic_ns() < end && station.running()) {
        station.wait_for_changes(1000); // also drains its output
        const std::int64_t rss = rss_kb(pid);
        rss_max = std::max(rss_max, rss);
        const double elapsed = double(monotonic_ns() - started) / 1e9;
        if (rss_settled < 0 && elapsed >= settled_after)
            rss_settled = rss;
        if (monotonic_ns() >= next_report) {
            say(QStringLiteral("  %1 s: resident %2, %3 keyed or released loops")
                    .arg(elapsed, 5, 'f', 0)
                    .arg(kb(rss))
                    .arg(station.loops_reported()));
            next_report += 60'000'000'000;
        }
    }
    if (!station.running())
        return fail(QStringLiteral("Kelmora ended during the run:\n") + station.run().std_err());
    const std::int64_t rss_end = rss_kb(pid);
    const double cpu = cpu_s(pid) - cpu_at_start;
    const std::int64_t stop_ns = monotonic_ns();
    const double elapsed = double(stop_ns - started) / 1e9;
    if (!station.stop())
        return fail(QStringLiteral("Kelmora did not end on SIGTERM"));

    const bench::trace_report report =
        bench::check_trace(audio.loud, rules, station.run().line_events(), stop_ns);
    const std::int64_t loops = report.keyed_loops + report.released_loops + report.hold_loops;
    say(QStringLiteral("Loops: %1 (%2 keyed, %3 released, %4 hold); %5 by the audio clock")
            .arg(loops)
            .arg(report.keyed_loops)
            .arg(report.released_loops)
            .arg(report.hold_loops)
            .arg(elapsed * loops_a_second, 0, 'f', 0));
    say(QStringLiteral("Keyings: %1; line requests: %2; audio chunks the feed dropped: %3")
            .arg(report.keyings)
            .arg(report.line_requests)
            .arg(station.sound().dropped_chunks()));
    say(QStringLiteral("Resident memory: %1 at start, %2 after %3 s, %4 at the end (most %5); "
                       "growth after %3 s: %6")
            .arg(kb(rss_start), kb(rss_settled))
            .arg(settled_after, 0, 'f', 0)
            .arg(kb(rss_end), kb(rss_max), kb(rss_end - rss_settled)));
    say(QStringLiteral("CPU: %1 s in %2 s (%3 %)")
            .arg(cpu, 0, 'f', 1)
            .arg(elapsed, 0, 'f', 0)
            .arg(100 * cpu / elapsed, 0, 'f', 2));
    say(QStringLiteral("Trace against the keying rules: %1 runs compared, %2 seen with straddling "
                       "buffers, %3 alignment changes")
            .arg(report.runs_compared)
            .arg(report.runs_straddled)
            .arg(report.alignment_changes));
    for (const QString &problem : report.problems)
        say(QStringLiteral("  MISMATCH: ") + problem);
    const bool memory_ok = rss_settled > 0 && rss_end - rss_settled < 1024;
    say(report.problems.empty() && memory_ok ? QStringLiteral("SOAK PASSED")
                                             : QStringLiteral("SOAK FAILED"));
    return report.problems.empty() && memory_ok ? 0 : 1;
}
