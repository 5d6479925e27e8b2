#include "rig_daemon.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora::testbench {

namespace {
// Set by testbench/CMakeLists.txt.
const char rigctld_program[] = KELMORA_RIGCTLD;
const char rigctl_program[] = KELMORA_RIGCTL;
constexpr int poll_ms = 10;
constexpr int end_ms = 5000;

sockaddr_in localhost(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Whether a socket listens on 127.0.0.1:port, as /proc/net/tcp lists it.
// Looked up rather than tried: rigctld 4.5 may drop a client that connects
// while it is still closing the connection before it (the new one gets "Bad
// file descriptor"), so a trial connection could cost the real one.
bool listens(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "  3: 0100007F:B5A3 00000000:0000 0A ...": local address, remote, state.
    const QByteArray local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// The state letter of /proc/<pid>/stat: 'T' once a SIGSTOP has taken hold.
char process_state(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')'); // the name may hold spaces
    return end >= 0 && end + 2 < text.size() ? text[end + 2] : '?';
}

bool wait_for_state(qint64 pid, char wanted)
{
    QDeadlineTimer deadline(end_ms);
    while (process_state(pid) != wanted) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}
} // namespace

int free_local_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = localhost(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

rig_daemon::rig_daemon(bool cat_ptt) : port_(free_local_port())
{
    process_.setProgram(QString::fromUtf8(rigctld_program));
    // -P RIG: the dummy keys by CAT; -T: this machine only; -vvvv -Z: the
    // trace that lists the PTT commands, each line with the time.
    QStringList arguments{"-m",    "1", "-T", "127.0.0.1", "-t", QString::number(port_),
                          "-vvvv", "-Z"};
    if (cat_ptt)
        arguments << "-P"
                  << "RIG";
    process_.setArguments(arguments);
    // rigctld writes the time zone of its stamps as whole hours (4.5: the
    // zone's standard offset, without summer time); in UTC they are exact.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process_.setProcessEnvironment(environment);
    // Dies with the test, even one that crashed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

rig_daemon::~rig_daemon()
{
    kill();
}

QString rig_daemon::address() const
{
    return QStringLiteral("localhost:%1").arg(port_);
}

bool rig_daemon::start(QString &error, int timeout_ms)
{
    if (!dir_.isValid() || port_ == 0) {
        error = QStringLiteral("no temporary directory or no free port for rigctld");
        return false;
    }
    if (running()) {
        error = QStringLiteral("rigctld runs already");
        return false;
    }
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(log_path(), QIODevice::Append);
    process_.start();
    if (!process_.waitForStarted(timeout_ms)) {
        error = QStringLiteral("cannot start %1: %2")
                    .arg(QString::fromUtf8(rigctld_program), process_.errorString());
        return false;
    }
    QDeadlineTimer deadline(timeout_ms);
    while (!listens(port_)) {
        if (deadline.hasExpired() || !running()) {
            QFile log(log_path());
            const QByteArray tail = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : "";
            error = QStringLiteral("rigctld does not listen on port %1:\n%2")
                        .arg(port_)
                        .arg(QString::fromUtf8(tail));
            kill();
            return false;
        }
        QThread::msleep(poll_ms);
    }
    return true;
}

bool rig_daemon::kill()
{
    if (!running())
        return true;
    process_.kill();
    return process_.waitForFinished(end_ms);
}

bool rig_daemon::pause()
{
    return running() && ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP) == 0 &&
           wait_for_state(process_.processId(), 'T');
}

bool rig_daemon::resume()
{
    return running() && ::kill(static_cast<pid_t>(process_.processId()), SIGCONT) == 0;
}

bool rig_daemon::rigctl(const QStringList &command, QString &answer, QString &error,
                        int timeout_ms) const
{
    QProcess client;
    client.start(QString::fromUtf8(rigctl_program),
                 QStringList{"-m", "2", "-r", address()} + command);
    if (!client.waitForFinished(timeout_ms)) {
        client.kill();
        client.waitForFinished(end_ms);
        error = QStringLiteral("rigctl %1: no answer within %2 ms")
                    .arg(command.join(' '))
                    .arg(timeout_ms);
        return false;
    }
    answer = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        error = QStringLiteral("rigctl %1 failed: %2")
                    .arg(command.join(' '), QString::fromUtf8(client.readAllStandardError()));
        return false;
    }
    return true;
}

bool rig_daemon::read_ptt(bool &on, QString &error, int timeout_ms) const
{
    QString answer;
    if (!rigctl({"t"}, answer, error, timeout_ms))
        return false;
    if (answer != "0" && answer != "1") {
        error = QStringLiteral("rigctl t answered „%1“").arg(answer);
        return false;
    }
    on = answer == "1";
    return true;
}

bool rig_daemon::wait_for_ptt(bool on, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        bool now = !on;
        QString error;
        const int left = static_cast<int>(std::max<qint64>(poll_ms, deadline.remainingTime()));
        if (read_ptt(now, error, left) && now == on)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(poll_ms);
    }
}

bool rig_daemon::set_ptt(bool on, QString &error) const
{
    QString answer;
    return rigctl({"T", on ? "1" : "0"}, answer, error, end_ms);
}

QStringList rig_daemon::ptt_commands() const
{
    QStringList commands;
    for (const ptt_command &command : timed_ptt_commands())
        commands << (command.on ? QStringLiteral("PTT1") : QStringLiteral("PTT0"));
    return commands;
}

std::vector<rig_daemon::ptt_command> rig_daemon::timed_ptt_commands() const
{
    QFile log(log_path());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // rigctld -vvvv -Z stamps every line, and writes one line for each:
    // "2024-05-01T12:00:00.123456-0000: rigctl_set_ptt: set_ptt ptt=1" (UTC,
    // as rigctld runs with TZ=UTC).
    static const QRegularExpression stamped(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{6})[+-]0000: (.*)$)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression command(
        QStringLiteral(R"(^rigctl_set_ptt: set_ptt ptt=([01]))"));
    constexpr qint64 second_ns = 1'000'000'000;
    std::vector<ptt_command> commands;
    qint64 latest_ns = 0;
    for (auto match = stamped.globalMatch(QString::fromUtf8(log.readAll())); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const QStringList date_time = found.captured(1).split('T');
        const QDateTime utc(QDate::fromString(date_time[0], Qt::ISODate),
                            QTime::fromString(date_time[1], Qt::ISODate), Qt::UTC);
        qint64 ns = utc.isValid()
                        ? utc.toSecsSinceEpoch() * second_ns + found.captured(2).toLongLong() * 1000
                        : 0;
        // rigctld 4.5 takes a stamp's seconds from time() and its microseconds
        // from gettimeofday() just after. time() reads the kernel's coarse
        // clock, which can still show the last second for a tick after the
        // fine one has passed it: such a stamp comes out a second early. The
        // lines are in order, so a stamp less than a second behind one before
        // it has lost that second.
        if (ns != 0 && ns < latest_ns && ns + second_ns >= latest_ns)
            ns += second_ns;
        latest_ns = std::max(latest_ns, ns);
        const QRegularExpressionMatch ptt = command.match(found.captured(3));
        if (ptt.hasMatch())
            commands.push_back({ns, ptt.captured(1) == "1"});
    }
    return commands;
}

} // namespace kelmora::testbench
