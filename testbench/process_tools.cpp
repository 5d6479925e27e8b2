/*
 * Reads the monotonic clock as a single integer and ends child processes with a bounded, blocking
 * wait.
 */
#include "process_tools.h"

#include <QProcess>

#include <ctime>

namespace kelmora::testbench {

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void stop_process(QProcess &process)
{
    constexpr int grace_ms = 3000;
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(grace_ms)) {
        process.kill();
        // Lets QProcess reap the killed child; both waits together block about 6 s at most.
        process.waitForFinished(grace_ms);
    }
}

} // namespace kelmora::testbench
