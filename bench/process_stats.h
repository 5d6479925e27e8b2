#pragma once

#include <QString>

#include <cstdint>

namespace kelmora::bench {

// What /proc tells about a running program.
struct process_stats {
    std::int64_t cpu_ns = 0;       // time on a CPU, all its threads but the bench's counter
    std::int64_t sound_cpu_ns = 0; // of which libpulse's thread (the simulated sound card)
    std::int64_t sleeps = 0;       // voluntary context switches: each one a wake-up later
    std::int64_t sound_sleeps = 0; // of which libpulse's thread
    std::int64_t peak_rss_kb = 0;  // VmHWM
    std::int64_t rss_kb = 0;       // VmRSS
};

// The child of this process running `name`, or 0.
int find_child(const QString &name);
bool read_stats(int pid, process_stats &out);

// The last "<ns> <main> <all>" line of the allocation counter's log at or
// before `at_ns`; false if there is none.
bool allocations_at(const QString &log, std::int64_t at_ns, std::int64_t &main_thread,
                    std::int64_t &all_threads);

} // namespace kelmora::bench
