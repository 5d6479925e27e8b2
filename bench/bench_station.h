#pragma once

#include "process_stats.h"
#include "simulated_station.h"

#include <QMap>
#include <QString>

#include <cstdint>

namespace kelmora::bench {

// Kelmora listening on the simulated station (offscreen), with its heap
// allocations counted (malloc_count.c). Ends the bench on any failure.
class bench_station {
public:
    // `format`: the one format a direct card takes; `chunk`: the frames its
    // feed writes at a time (0: 5.8 ms).
    bench_station(testbench::card_kind card, testbench::card_format format, int chunk,
                  const QString &program, const QMap<QString, QString> &settings,
                  bool released_loop = true);

    testbench::simulated_station station;
    int pid = 0;
    QString malloc_log;
};

// The state of the program at one moment...
struct mark {
    std::int64_t ns = 0;
    process_stats stats;
    std::size_t loops = 0; // keyed and released loops so far
    std::int64_t main_allocations = 0, all_allocations = 0;
};
mark mark_now(bench_station &bench);

// ...and what a stretch between two marks cost.
struct stretch {
    std::int64_t ns = 0, cpu_ns = 0, sound_cpu_ns = 0, rss_growth_kb = 0, peak_rss_kb = 0;
    std::int64_t sleeps = 0, sound_sleeps = 0;
    std::int64_t loops = 0, main_allocations = 0, all_allocations = 0;
};
stretch between(const mark &a, const mark &b);

[[noreturn]] void fail(const QString &text);

} // namespace kelmora::bench
