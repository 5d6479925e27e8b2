#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kelmora::service {

// What a program asked of the kernel, read from the file that
// `strace -f -qq -o FILE` writes: one call a line, a call that another
// thread interrupted joined up again with its resumption.
class system_call_trace {
public:
    // An empty trace and `error` set if the file cannot be read or holds no
    // call.
    static system_call_trace read(const QString &path, QString &error);

    // Every call's name, each once, sorted.
    QStringList calls() const;
    // The address families that socket() and socketpair() asked for.
    QStringList socket_families() const;
    // The device files under /dev that open() and openat() opened (not the
    // files of /dev/shm and /dev/mqueue), each once.
    QStringList opened_devices() const;
    // The IP addresses that connect() and sendto() named.
    QStringList ip_peers() const;
    // The mmap(), mprotect() and pkey_mprotect() calls that asked for
    // memory writable and executable at once.
    QStringList writable_and_executable() const;
    // The calls ("name(arguments) = result") that match `pattern`.
    QStringList matching(const QString &pattern) const;

private:
    QStringList calls_; // "name(arguments) = result"
};

// The system calls that a SystemCallFilter= allow list lets through, its
// groups (@system-service) expanded as `systemd-analyze syscall-filter`
// lists them. False (error set) for a deny list (~...) or an unknown group.
bool system_call_set(const QString &filter, QStringList &calls, QString &error);

// A running process's first child (the program strace started), 0 if it
// has none.
pid_t traced_child(qint64 pid);

} // namespace kelmora::service
