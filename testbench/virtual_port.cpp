/*
 * Gives a test both ends of a serial line: a pseudo terminal for the tested program to open, and
 * readers for the log of its DTR and RTS changes. A log goes through read_line_log() once and then
 * as events to trace_of() or marked_trace_of(), while outcome_trace() makes the same words from
 * expected loop outcomes, so the two sides can be compared word by word. open() must succeed
 * before path() and hangs_up_on_close() say anything about a port.
 */
#include "virtual_port.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kelmora::testbench {

std::vector<line_event> read_line_log(const QString &path)
{
    std::vector<line_event> events;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // "<ns> DTR 1", "<ns> RTS 0 EIO" or "<ns> DTR 0 HUP"; a torn last line
    // is skipped.
    for (const QByteArray &row : file.readAll().split('\n')) {
        const QList<QByteArray> fields = row.split(' ');
        // A final newline leaves an empty last row, which splits into one field and drops out here
        // as well.
        if (fields.size() < 3)
            continue;
        line_event event;
        event.ns = fields[0].toLongLong();
        event.line = QString::fromLatin1(fields[1]);
        event.on = fields[2] == "1";
        event.failed = fields.size() > 3 && fields[3] == "EIO";
        event.hangup = fields.size() > 3 && fields[3] == "HUP";
        events.push_back(event);
    }
    return events;
}

QString trace_of(const std::vector<line_event> &events)
{
    QStringList parts;
    for (const line_event &event : events) {
        if (!event.failed)
            parts << event.line + (event.on ? QLatin1Char('1') : QLatin1Char('0'));
    }
    return parts.join(QLatin1Char(' '));
}

QString marked_trace_of(const std::vector<line_event> &events)
{
    QStringList parts;
    for (const line_event &event : events) {
        QString part = event.line + (event.on ? QLatin1Char('1') : QLatin1Char('0'));
        if (event.failed)
            part += QStringLiteral("/EIO");
        else if (event.hangup)
            part += QStringLiteral("/HUP");
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

QStringList outcome_trace(const QString &outcomes)
{
    QStringList trace{"DTR0", "RTS0"};
    for (const QChar outcome : outcomes) {
        // "K-R" appends DTR1 RTS1, nothing, then DTR0 RTS0; a character other than K and R leaves
        // the trace as it is.
        if (outcome == 'K')
            trace << "DTR1"
                  << "RTS1";
        else if (outcome == 'R')
            trace << "DTR0"
                  << "RTS0";
    }
    return trace;
}

bool only_clears(const QStringList &tail)
{
    for (qsizetype n = 0; n < tail.size(); ++n) {
        if (tail[n] != (n % 2 == 0 ? "DTR0" : "RTS0"))
            return false;
    }
    // DTR0 RTS0 DTR0 passes the loop but has odd length, a clearing cut in half, and gives false;
    // an empty tail gives true.
    return tail.size() % 2 == 0;
}

virtual_port::~virtual_port()
{
    if (master_ >= 0)
        ::close(master_);
}

bool virtual_port::open(QString &error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The calls stop at the first failure, so errno belongs to that one. An opened descriptor
    // stays in master_ on failure and the destructor closes it.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = QStringLiteral("cannot open a pseudo terminal: %1").arg(std::strerror(errno));
        return false;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = QStringLiteral("ptsname: %1").arg(std::strerror(errno));
        return false;
    }
    path_ = QString::fromLocal8Bit(name);
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) {
        error = QStringLiteral("tcgetattr on %1: %2").arg(path_, std::strerror(errno));
        return false;
    }
    tio.c_cflag &= ~HUPCL; // a pty starts with it set
    ::tcsetattr(master_, TCSANOW, &tio);
    return true;
}

bool virtual_port::hangs_up_on_close() const
{
    termios tio{};
    return master_ >= 0 && ::tcgetattr(master_, &tio) == 0 && (tio.c_cflag & HUPCL) != 0;
}

} // namespace kelmora::testbench
