// kelmora-bench-cat: how long a PTT change takes from the keying loop's call
// to the rig, for ptt_cat through a real rigctld (Hamlib's dummy rig, model
// 2 on localhost). Prints Markdown rows. See bench/cat.
#include "latency.h"
#include "ptt_cat.h"
#include "rig_daemon.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <ctime>

using namespace kelmora;
using namespace kelmora::bench;
using kelmora::testbench::rig_daemon;

namespace {

constexpr int wait_ms = 5000;
// Past Hamlib's pauses after a PTT off (50 ms in rigctld, 50 ms in the
// client), so that each change finds the worker idle, as a loop would.
constexpr int between_ms = 150;

std::int64_t realtime_ns()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void row(const QString &what, const QString &value)
{
    std::printf("| %s | %s |  |\n", what.toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

QString ms3(const spread &s)
{
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(s.median, 0, 'f', 2)
        .arg(s.p99, 0, 'f', 2)
        .arg(s.max, 0, 'f', 2);
}

// Waits until rigctld has logged more than `seen` commands; the last one's
// time, or 0 if none came.
std::int64_t next_command(const rig_daemon &daemon, std::size_t seen)
{
    QDeadlineTimer deadline(wait_ms);
    while (!deadline.hasExpired()) {
        const auto commands = daemon.timed_ptt_commands();
        if (commands.size() > seen)
            return commands.back().realtime_ns;
        QThread::usleep(200);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int changes = argc > 1 ? QString(argv[1]).toInt() : 200;

    rig_daemon daemon;
    QString failure;
    if (!daemon.start(failure)) {
        std::fprintf(stderr, "kelmora-bench-cat: %s\n", qPrintable(failure));
        return 1;
    }
    ptt_cat cat({2, daemon.address().toStdString(), 0});
    std::string error;
    if (!cat.open(error)) {
        std::fprintf(stderr, "kelmora-bench-cat: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> on_ms, off_ms, call_us;
    for (int n = 0; n < changes; ++n) {
        const bool on = n % 2 == 0;
        QThread::msleep(between_ms);
        const std::size_t seen = daemon.timed_ptt_commands().size();
        const std::int64_t called = realtime_ns();
        const bool ok = on ? cat.key(error) : cat.unkey(error);
        call_us.push_back(double(realtime_ns() - called) / 1e3);
        const std::int64_t carried_out = next_command(daemon, seen);
        if (!ok || carried_out == 0) {
            std::fprintf(stderr, "kelmora-bench-cat: change %d did not reach the rig (%s)\n", n,
                         error.c_str());
            return 1;
        }
        (on ? on_ms : off_ms).push_back(double(carried_out - called) / 1e6);
    }

    row(QStringLiteral("key() → rigctld carries out PTT on (median / p99 / max, %1 changes)")
            .arg(on_ms.size()),
        ms3(spread_of(on_ms)));
    row(QStringLiteral("unkey() → rigctld carries out PTT off (median / p99 / max, %1 changes)")
            .arg(off_ms.size()),
        ms3(spread_of(off_ms)));
    const spread call = spread_of(call_us);
    row(QStringLiteral("the call itself, on the loop's thread (median / p99 / max)"),
        QStringLiteral("%1 / %2 / %3 µs")
            .arg(call.median, 0, 'f', 1)
            .arg(call.p99, 0, 'f', 1)
            .arg(call.max, 0, 'f', 1));
    return 0;
}
