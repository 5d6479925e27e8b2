#include "process_stats.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace kelmora::bench {

namespace {
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after `key` in a /proc status file (kB for the memory lines).
std::int64_t status_kb(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
} // namespace

int find_child(const QString &name)
{
    const QByteArray me = QByteArray::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // "pid (comm) state ppid ..."; comm may hold spaces, so split after ')'.
        const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 1, close - open - 1) == name.toUtf8() && rest.value(1) == me)
            return pid;
    }
    return 0;
}

bool read_stats(int pid, process_stats &out)
{
    out = {};
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    // schedstat: nanoseconds on the CPU, per thread. (Without NoDotAndDotDot,
    // ".." would count the main thread a second time, by /proc/<pid>/schedstat.)
    const QDir tasks(dir + QStringLiteral("/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task_dir = dir + QStringLiteral("/task/") + task;
        const std::int64_t ns =
            read_all(task_dir + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        const QByteArray thread = read_all(task_dir + QStringLiteral("/comm")).trimmed();
        if (thread == "malloc-count")
            continue; // the bench's own allocation counter
        // A thread that gives up the CPU of its own accord waits for
        // something: each such switch is one wake-up.
        const std::int64_t sleeps =
            status_kb(read_all(task_dir + QStringLiteral("/status")), "voluntary_ctxt_switches:");
        out.cpu_ns += ns;
        out.sleeps += sleeps;
        if (thread == "threaded-ml") {
            out.sound_cpu_ns += ns;
            out.sound_sleeps += sleeps;
        }
    }
    const QByteArray status = read_all(dir + QStringLiteral("/status"));
    out.peak_rss_kb = status_kb(status, "VmHWM:");
    out.rss_kb = status_kb(status, "VmRSS:");
    return !status.isEmpty();
}

bool allocations_at(const QString &log, std::int64_t at_ns, std::int64_t &main_thread,
                    std::int64_t &all_threads)
{
    bool found = false;
    for (const QByteArray &line : read_all(log).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || fields[0].toLongLong() > at_ns)
            continue;
        main_thread = fields[1].toLongLong();
        all_threads = fields[2].toLongLong();
        found = true;
    }
    return found;
}

} // namespace kelmora::bench
