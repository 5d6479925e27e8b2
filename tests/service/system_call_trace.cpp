/*
 * Turns a strace log into a list of whole calls and answers questions about that list, so that a
 * test can hold a program's behaviour against a systemd unit. Reading comes first: it joins
 * interrupted calls and keeps each as one text, and the queries then search those texts with
 * regular expressions and change nothing. Apart from the trace, a SystemCallFilter= value is
 * expanded into plain call names, to be compared with the traced names, and a process's first
 * child is looked up in /proc.
 */
#include "system_call_trace.h"

#include "package_tools.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kelmora::service {

namespace {

// Takes the text before the first parenthesis: "read(5, ..., 16) = 16" gives "read". Text without
// a parenthesis comes back whole.
QString name_of(const QString &call)
{
    return call.section('(', 0, 0);
}

} // namespace

// Writes `error` only on failure and does not clear it on success, so a caller that tests it must
// pass in an empty string.
system_call_trace system_call_trace::read(const QString &path, QString &error)
{
    system_call_trace trace;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = path + ": " + file.errorString();
        return trace;
    }
    // "1234 openat(AT_FDCWD, ...) = 3", "1234 read(5,  <unfinished ...>",
    // "1234 <... read resumed>..., 16) = 16"; signals (---) and ends (+++)
    // are no calls.
    static const QRegularExpression line_form("^(\\d+)\\s+(.*)$");
    static const QRegularExpression resumed("^<\\.\\.\\. ([a-z0-9_]+) resumed>(.*)$");
    const QString unfinished = QStringLiteral(" <unfinished ...>");
    QMap<QString, QString> pending; // by thread
    while (!file.atEnd()) {
        const QRegularExpressionMatch line =
            line_form.match(QString::fromUtf8(file.readLine()).trimmed());
        if (!line.hasMatch())
            continue;
        const QString thread = line.captured(1);
        QString text = line.captured(2);
        if (text.startsWith("---") || text.startsWith("+++"))
            continue;
        const QRegularExpressionMatch resumption = resumed.match(text);
        // take() also removes the entry, so the loop after the file finds only calls that never
        // resumed. "read(5, " held for thread 1234 and the captured "..., 16) = 16" become
        // "read(5, ..., 16) = 16".
        if (resumption.hasMatch())
            text = pending.take(thread) + resumption.captured(2);
        // Tested after the join, so that a resumed call whose line breaks off again goes back to
        // waiting with all its text so far.
        if (text.endsWith(unfinished)) {
            pending.insert(thread, text.chopped(unfinished.size()));
            continue;
        }
        if (!name_of(text).isEmpty())
            trace.calls_ << text;
    }
    // A call still pending when the trace ended was made all the same.
    for (const QString &call : std::as_const(pending))
        trace.calls_ << call;
    if (trace.calls_.isEmpty())
        error = path + ": no system call traced";
    return trace;
}

// The set drops repeats but has no order of its own, hence the sort.
QStringList system_call_trace::calls() const
{
    QSet<QString> names;
    for (const QString &call : calls_)
        names.insert(name_of(call));
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QStringList system_call_trace::socket_families() const
{
    static const QRegularExpression socket("^socket(pair)?\\((AF_[A-Z0-9_]+)");
    QSet<QString> families;
    for (const QString &call : calls_) {
        const QRegularExpressionMatch match = socket.match(call);
        if (match.hasMatch())
            families.insert(match.captured(2));
    }
    return QStringList(families.begin(), families.end());
}

QStringList system_call_trace::opened_devices() const
{
    // The result must be a plain number at the end: "= 3" counts, while "= -1 ENOENT (...)" does
    // not, so failed opens are left out.
    static const QRegularExpression opened(
        "^open(?:at)?\\((?:AT_FDCWD, )?\"(/dev/[^\"]+)\".* = [0-9]+$");
    QSet<QString> devices;
    for (const QString &call : calls_) {
        const QRegularExpressionMatch match = opened.match(call);
        if (match.hasMatch() && !match.captured(1).startsWith("/dev/shm/") &&
            !match.captured(1).startsWith("/dev/mqueue/"))
            devices.insert(match.captured(1));
    }
    return QStringList(devices.begin(), devices.end());
}

QStringList system_call_trace::ip_peers() const
{
    // strace shows them as inet_addr("127.0.0.1") or
    // inet_pton(AF_INET6, "::1", &sin6_addr).
    static const QRegularExpression address(
        "(?:inet_addr\\(\"([^\"]+)\"\\)|inet_pton\\(AF_INET6, \"([^\"]+)\")");
    QSet<QString> peers;
    for (const QString &call : matching("^(connect|sendto|sendmsg)\\(")) {
        QRegularExpressionMatchIterator found = address.globalMatch(call);
        while (found.hasNext()) {
            const QRegularExpressionMatch match = found.next();
            // Only one alternative of the pattern matches at a time and the other capture is
            // empty, so joining both gives the one address.
            peers.insert(match.captured(1) + match.captured(2));
        }
    }
    return QStringList(peers.begin(), peers.end());
}

QStringList system_call_trace::writable_and_executable() const
{
    QStringList found;
    for (const QString &call : matching("^(mmap|mprotect|pkey_mprotect)\\(")) {
        if (call.contains("PROT_WRITE") && call.contains("PROT_EXEC"))
            found << call;
    }
    return found;
}

// The pattern is searched for in the whole text, arguments and result included; start it with "^"
// to test the name. Repeated calls stay, in the order of the list.
QStringList system_call_trace::matching(const QString &pattern) const
{
    const QRegularExpression form(pattern);
    QStringList found;
    for (const QString &call : calls_) {
        if (form.match(call).hasMatch())
            found << call;
    }
    return found;
}

bool system_call_set(const QString &filter, QStringList &calls, QString &error)
{
    // "@name" opens a group, indented lines are its members (calls or
    // groups), "#" comments.
    int code = 0;
    const QString listing = QString::fromUtf8(package::run_tool(
        QStringLiteral("systemd-analyze"), {QStringLiteral("syscall-filter")}, &code));
    if (code != 0) {
        error = "systemd-analyze syscall-filter: " + listing;
        return false;
    }
    QMap<QString, QStringList> groups;
    QString group;
    for (const QString &line : listing.split('\n')) {
        const QString word = line.section('#', 0, 0).trimmed();
        if (word.isEmpty())
            continue;
        // Looks at the untrimmed line, because the indentation that tells a member from a group is
        // gone from `word`.
        if (!line.startsWith(' '))
            group = word;
        else if (!group.isEmpty())
            groups[group] << word;
    }

    QStringList open = filter.split(' ', Qt::SkipEmptyParts);
    QSet<QString> expanded, seen;
    while (!open.isEmpty()) {
        const QString word = open.takeFirst();
        if (word.startsWith('~')) {
            error = "a deny list is not read here: " + filter;
            return false;
        }
        if (!word.startsWith('@')) {
            // An entry may carry an error after a colon, as in "ptrace:EPERM"; only the name
            // before it is kept.
            expanded.insert(word.section(':', 0, 0));
            continue;
        }
        if (!groups.contains(word)) {
            error = "systemd knows no group " + word;
            return false;
        }
        // Each group is opened once, so groups that overlap or name each other cannot keep the
        // loop running.
        if (!seen.contains(word)) {
            seen.insert(word);
            open += groups.value(word);
        }
    }
    calls = QStringList(expanded.begin(), expanded.end());
    return true;
}

pid_t traced_child(qint64 pid)
{
    const QByteArray children =
        package::read_file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    // The kernel lists the children separated by spaces: "1235 1240 " gives 1235. An empty list
    // leaves an empty first word, which converts to 0.
    return pid_t(children.trimmed().split(' ').value(0).toLongLong());
}

} // namespace kelmora::service
