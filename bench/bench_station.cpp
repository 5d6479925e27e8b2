/*
 * Starts Kelmora on the simulated station with its allocations logged, then samples the process so
 * that two samples can be subtracted. The constructor must come first, since it sets the pid and
 * log path that mark_now() reads. between() takes the earlier mark first and turns the pair into
 * costs. A failed setup step prints its reason and exits with status 1, so no caller has to check
 * for one.
 */
#include "bench_station.h"

#include "process_tools.h"

#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace kelmora::bench {

void fail(const QString &text)
{
    std::fprintf(stderr, "kelmora-bench: %s\n", text.toUtf8().constData());
    std::exit(1);
}

bench_station::bench_station(testbench::card_kind card, testbench::card_format format, int chunk,
                             const QString &program, const QMap<QString, QString> &settings,
                             bool released_loop)
    : station(card, format)
{
    QString error;
    station.set_feed_chunk(chunk);
    if (!station.prepare(testbench::screen_kind::offscreen, settings, error))
        fail(error);
    malloc_log = station.run().file(QStringLiteral("malloc.log"));
    // Set by bench/CMakeLists.txt; the recorder must stay preloaded too.
    station.set_environment(QStringLiteral("LD_PRELOAD"),
                            QStringLiteral(KELMORA_LINE_RECORDER ":" KELMORA_MALLOC_COUNT));
    // Both variables must be set before start(): the loader reads LD_PRELOAD only as a process
    // begins.
    station.set_environment(QStringLiteral("KELMORA_MALLOC_LOG"), malloc_log);
    if (!station.start(program, error, released_loop))
        fail(error);
    pid = find_child(QStringLiteral("Kelmora"));
    if (pid == 0)
        fail(QStringLiteral("cannot find the Kelmora process"));
}

mark mark_now(bench_station &bench)
{
    bench.station.wait_for_changes(0);
    mark m;
    m.ns = testbench::monotonic_ns();
    m.loops = bench.station.loops_reported();
    read_stats(bench.pid, m.stats);
    // The counter writes every 100 ms: wait for its first line past now.
    QThread::msleep(150);
    // For a mark at 1.00 s this asks for the counts at 1.10 s, and the sleep has by then reached
    // 1.15 s. Both marks look ahead equally, so their difference still spans the stretch.
    allocations_at(bench.malloc_log, m.ns + 100'000'000, m.main_allocations, m.all_allocations);
    return m;
}

stretch between(const mark &a, const mark &b)
{
    // The values fill stretch by position, so keep them in its field order. The peak is b's own,
    // not a difference.
    return {b.ns - a.ns,
            b.stats.cpu_ns - a.stats.cpu_ns,
            b.stats.sound_cpu_ns - a.stats.sound_cpu_ns,
            b.stats.rss_kb - a.stats.rss_kb,
            b.stats.peak_rss_kb,
            b.stats.sleeps - a.stats.sleeps,
            b.stats.sound_sleeps - a.stats.sound_sleeps,
            std::int64_t(b.loops - a.loops),
            b.main_allocations - a.main_allocations,
            b.all_allocations - a.all_allocations};
}

} // namespace kelmora::bench
